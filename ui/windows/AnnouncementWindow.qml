pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import KorvaLine.Ui
import KorvaLine.Facades

// One announcement from the feed: heading, title and severity, the body in
// a scroll view, the related links and the close button. Everything shown
// comes from the desktop and is plain text; only the link rows are
// clickable, and they hand their address to the desktop, which opens only
// what it admits. The header keeps to the content width, inside the panel.
Window {
    id: root

    required property AnnouncementWindowFacade facade
    readonly property bool dark: facade.dark_mode
    readonly property var roles: Theme.rolesFor(dark)
    readonly property color title_color: roles.text
    readonly property color muted_color: roles.textMuted
    readonly property color line_color: roles.border
    readonly property real content_width: width - 44

    width: 520
    height: 460
    minimumWidth: 440
    minimumHeight: 300
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    // Without compositing transparent pixels come out black: the window
    // is then the card, opaque and square.
    color: Theme.compositing ? "transparent" : panel.color
    title: qsTr("公告")

    WindowFrame {
        id: panel
        objectName: "panel"
        shadow_color: root.roles.windowShadow
        outline_color: root.line_color
        color: root.roles.panel

        ColumnLayout {
            x: 20
            y: 20
            width: root.content_width
            height: panel.height - 40
            spacing: 10

            WindowMoveArea {
                id: header
                objectName: "header"
                Layout.preferredWidth: root.content_width
                Layout.preferredHeight: 48 + titleText.implicitHeight + severityText.implicitHeight
                Layout.minimumHeight: Layout.preferredHeight
                Layout.maximumHeight: Layout.preferredHeight

                Text {
                    objectName: "heading"
                    width: header.width
                    height: 28
                    text: root.title
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontDialogTitle
                    font.weight: Font.DemiBold
                    color: root.title_color
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    id: titleText
                    objectName: "title"
                    y: 38
                    width: header.width
                    text: root.facade.announcement_title
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontHeading
                    font.weight: Font.DemiBold
                    color: root.title_color
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    id: severityText
                    objectName: "severity"
                    y: titleText.y + titleText.implicitHeight + 10
                    width: header.width
                    text: root.facade.severity_label
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSmall
                    color: root.muted_color
                    elide: Text.ElideRight
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            Rectangle {
                objectName: "separator"
                Layout.preferredWidth: root.content_width
                Layout.preferredHeight: 1
                color: root.line_color
            }

            ScrollView {
                id: scroller
                objectName: "bodyScroll"
                Layout.preferredWidth: Math.max(root.content_width, 50)
                Layout.fillHeight: true
                Layout.minimumHeight: 50
                contentWidth: availableWidth
                contentHeight: bodyText.height
                ScrollBar.vertical.policy: ScrollBar.AlwaysOn
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                Text {
                    id: bodyText
                    objectName: "body"
                    width: scroller.width - 16
                    height: implicitHeight
                    text: root.facade.announcement_content
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontInput
                    color: root.roles.textStrong
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            // Grows by one row per link, so a second or third link never
            // lies over the footer.
            Column {
                objectName: "relatedLinks"
                visible: links.count > 0
                Layout.preferredWidth: root.content_width
                Layout.preferredHeight: 16 + links.count * 42
                spacing: 4

                Text {
                    objectName: "linksHeader"
                    width: root.content_width
                    height: 16
                    text: qsTr("相关链接")
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSmall
                    font.weight: Font.DemiBold
                    color: root.muted_color
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Repeater {
                    id: links
                    model: root.facade.related_links
                    delegate: Rectangle {
                        id: linkRow
                        required property string label
                        required property string url
                        objectName: "linkRow"
                        width: root.content_width
                        height: 38
                        radius: Theme.radiusControl
                        color: linkTouch.hovered ? root.roles.linkHover : "transparent"

                        Text {
                            objectName: "label"
                            x: 10
                            width: linkRow.width - 20
                            height: 38
                            text: linkRow.label
                            textFormat: Text.PlainText
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.fontBody
                            color: Theme.inkFor(root.facade.accent_color, root.dark)
                            verticalAlignment: Text.AlignVCenter
                            elide: Text.ElideRight
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        ButtonBase {
                            id: linkTouch
                            objectName: "linkTouch"
                            anchors.fill: parent
                            radius: linkRow.radius
                            fade: false
                            Accessible.name: linkRow.label
                            onClicked: root.facade.link_clicked(linkRow.url)
                        }
                    }
                }
            }

            RowLayout {
                objectName: "footer"
                Layout.preferredWidth: root.content_width
                Layout.preferredHeight: 38
                spacing: 0

                Text {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 38
                    Accessible.role: Accessible.StaticText
                    Accessible.name: ""
                }
                WindowButton {
                    objectName: "closeButton"
                    visible: root.facade.dismissible
                    Layout.preferredWidth: 90
                    Layout.preferredHeight: 38
                    radius: Theme.radiusCard
                    outline_width: 1
                    outline: root.line_color
                    fill: root.roles.raisedButton
                    hover_fill: root.roles.hoverFill
                    label_color: root.title_color
                    label_inset: 12
                    label_size: Theme.fontInput
                    fade: false
                    press_action: false
                    text: qsTr("关闭")
                    onClicked: root.facade.close_clicked()
                }
            }
        }
    }
}
