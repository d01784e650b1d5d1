import QtQuick
import KorvaLine.Ui

// The three scenario cards: own devices, a coworker on the local network,
// someone far away. Narrow: stacked 10 apart at their natural heights.
// Wide: side by side 10 apart, (W - 256) / 3 wide each, all as tall as the
// tallest.
Item {
    id: root

    property bool wide: false
    // The main window's width.
    property real window_width: 0
    // The three cards and their gaps fill the column, ending where the
    // diagram below and the flow bar end.
    readonly property real card_width: wide ? (window_width - 236 - 20) / 3 : window_width - 236
    readonly property real tallest: Math.max(ownCard.natural_height, coworkerCard.natural_height,
                                             remoteCard.natural_height)

    width: window_width - 236
    height: wide ? tallest
                 : ownCard.natural_height + coworkerCard.natural_height + remoteCard.natural_height + 20

    HelpScenarioCard {
        id: ownCard
        objectName: "card_1"
        width: root.card_width
        height: root.wide ? root.height : natural_height
        icon_name: "help-devices"
        title: qsTr("自己的设备互传")
        tag: qsTr("手机与 PC")
        summary: qsTr("同一局域网时直接选择设备；异地常用时添加为常用设备。")
        step_1: qsTr("两台设备都打开 KorvaLine。")
        step_2: qsTr("同一局域网：在“发送”页选择“附近设备”。")
        step_3: qsTr("常用设备：添加对方一次，之后直接选择。")
        tip: qsTr("手机与 PC 的使用方式相同；接收方确认后开始传输。")
    }

    HelpScenarioCard {
        id: coworkerCard
        objectName: "card_2"
        x: root.wide ? root.card_width + 10 : 0
        y: root.wide ? 0 : ownCard.height + 10
        width: root.card_width
        height: root.wide ? root.height : natural_height
        icon_name: "help-network"
        title: qsTr("与局域网同事互传")
        tag: qsTr("附近设备")
        summary: qsTr("适合办公室同一局域网内的临时传输。")
        step_1: qsTr("双方连接到同一局域网。")
        step_2: qsTr("接收方在“设置”中开启“允许周围的人发现我”。")
        step_3: qsTr("发送方刷新列表，选择同事设备并发送。")
        tip: qsTr("对方会看到请求摘要，并可确认或拒绝。")
    }

    HelpScenarioCard {
        id: remoteCard
        objectName: "card_3"
        x: root.wide ? 2 * (root.card_width + 10) : 0
        y: root.wide ? 0 : coworkerCard.y + coworkerCard.height + 10
        width: root.card_width
        height: root.wide ? root.height : natural_height
        icon_name: "help-cloud"
        title: qsTr("与远程用户互传")
        tag: qsTr("常用设备")
        summary: qsTr("临时连接可用配对码；频繁互传可添加为常用设备。")
        step_1: qsTr("临时传输：发送方创建配对码，对方在“接收”页输入。")
        step_2: qsTr("经常互传：双方分享“设置”页的身份码。")
        step_3: qsTr("在“发送”页添加并验证对方为常用设备。")
        tip: qsTr("添加后直接选择常用设备；双向互传时双方各添加一次。")
    }
}
