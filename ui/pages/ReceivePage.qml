pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import KorvaLine.Ui
import KorvaLine.Facades

// The receive page: local-network receiving state, receiving with a pairing
// code, and the list of requests and pairing-code tasks waiting for the user.
// The column is 16 px narrower than the page; sections leave 12 px free on
// its right.
ScrollView {
    id: root

    required property MainWindowFacade facade
    readonly property real viewport_width: Math.max(0, width - Theme.pageScrollLane)
    readonly property real content_width: Math.max(0, width - Theme.pageColumnInset)
    readonly property alias pending_list: pendingList

    contentWidth: viewport_width
    contentHeight: column.implicitHeight
    clip: true

    ColumnLayout {
        id: column
        objectName: "contentColumn"
        width: root.viewport_width
        spacing: 18

        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            objectName: "pageTitle"
            Layout.preferredWidth: root.content_width
            Layout.maximumWidth: root.content_width
            text: qsTr("接收")
            font.pixelSize: Theme.fontPageTitle
            font.weight: Font.DemiBold
            color: Theme.textPrimary
        }

        RowLayout {
            objectName: "lanSection"
            Layout.preferredWidth: root.content_width
            Layout.maximumWidth: root.content_width
            spacing: 12

            IconTile {
                Layout.alignment: Qt.AlignTop
                icon_name: "receive"
                facade: root.facade
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 4
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    Layout.fillWidth: true
                    text: qsTr("局域网接收")
                    font.pixelSize: Theme.fontNav
                    font.weight: Font.DemiBold
                    color: Theme.textPrimary
                }
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    objectName: "lanStatus"
                    Layout.fillWidth: true
                    text: root.facade.lan_receive_running ? qsTr("本机局域网接收已经启动")
                                                          : qsTr("本机局域网接收尚未启动")
                    font.pixelSize: Theme.fontBody
                    color: root.facade.lan_receive_running ? Theme.positiveText : Theme.textMuted
                }
            }
        }

        Rectangle {
            objectName: "divider"
            Layout.preferredWidth: root.content_width
            Layout.maximumWidth: root.content_width
            Layout.preferredHeight: 1
            color: Theme.divider
        }

        ColumnLayout {
            objectName: "pairingSection"
            Layout.preferredWidth: root.content_width
            Layout.maximumWidth: root.content_width
            spacing: 6

            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                IconTile {
                    Layout.alignment: Qt.AlignTop
                    icon_name: "link"
                    facade: root.facade
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    spacing: 4
                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        text: qsTr("使用配对码接收")
                        font.pixelSize: Theme.fontNav
                        font.weight: Font.DemiBold
                        color: Theme.textPrimary
                    }
                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        text: qsTr("配对成功后等待发送方发起传输；收到请求摘要后再决定是否接收。")
                        font.pixelSize: Theme.fontBody
                        color: Theme.textMuted
                    }
                }
            }
            AccentButton {
                objectName: "pairingReceiveButton"
                // Wider only where a translation needs the room.
                Layout.preferredWidth: Math.max(176, label_width)
                Layout.preferredHeight: 36
                label: qsTr("使用配对码接收")
                tooltip: qsTr("输入发送方提供的配对码接收文件。")
                accent_color: root.facade.accent
                accent_strong_color: root.facade.accent_strong
                onClicked: {
                    root.facade.send_code_dialog_visible = false
                    root.facade.receive_code_dialog_visible = true
                }
            }
        }

        ColumnLayout {
            id: pendingList
            objectName: "pendingList"
            Layout.preferredWidth: root.content_width
            Layout.maximumWidth: root.content_width
            spacing: 6

            readonly property int count: root.facade.incoming_requests ? root.facade.incoming_requests.count : 0

            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                objectName: "pendingHeader"
                Layout.fillWidth: true
                text: qsTr("待确认任务 · {}").replace("{}", () => String(pendingList.count))
                font.pixelSize: Theme.fontNav
                font.weight: Font.DemiBold
                color: Theme.textPrimary
            }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                objectName: "emptyHint"
                visible: pendingList.count === 0
                Layout.fillWidth: true
                Layout.preferredHeight: 32
                text: qsTr("暂无任务，当有任务需要确认时将会在这里显示")
                font.pixelSize: Theme.fontInput
                color: Theme.textMuted
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
            Repeater {
                model: root.facade.incoming_requests
                IncomingRequestCard {
                    required property int index
                    required property var model
                    objectName: "requestCard_" + index
                    Layout.fillWidth: true
                    Layout.preferredHeight: implicitHeight
                    facade: root.facade
                    row_index: index
                    request: ({
                        action_label: model.action_label, job_key: model.job_key,
                        request_id: model.request_id, title: model.title, state_text: model.state_text,
                        summary: model.summary, accept_sent: model.accept_sent,
                        is_request: model.is_request, decline_sent: model.decline_sent
                    })
                }
            }
        }
    }
}
