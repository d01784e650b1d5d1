import QtQuick
import QtQuick.Controls.Basic
import KorvaLine.Ui

// A drop-down list of texts drawn as the accent selector beside it: a 230 x
// 36 box with a border and a down chevron, and a list hanging below it in the
// accent palette's frame.
ComboBox {
    id: root

    // The list's height at most, as the palette's; longer lists scroll.
    readonly property real list_height: 212
    readonly property bool lit: root.activeFocus || root.hovered

    width: 230
    height: 36
    leftPadding: 10
    rightPadding: 10 + 14 + 8
    font.pixelSize: Theme.fontInput
    // The entry reads this file's id from a delegated component: Qt 6.4's
    // linter wants such a component bound to its file, and views cannot
    // create a bound one.
    delegate: ChoiceDelegate { box: root } // qmllint disable unqualified

    contentItem: Text {
        objectName: "caption"
        text: root.displayText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        font: root.font
        color: Theme.textPrimary
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: Image {
        objectName: "chevron"
        x: root.width - 10 - 14
        y: 11
        width: 14
        height: 14
        sourceSize.width: 28; sourceSize.height: 28
        source: Theme.tinted("chevron-down", root.hovered ? Theme.accentInk : Theme.textMuted)
    }
    background: Rectangle {
        objectName: "box"
        radius: Theme.radiusSmall
        color: Theme.roles.fieldSurface
        border.width: 1
        border.color: root.lit ? Theme.accent : Theme.rule
        Behavior on border.color { ColorAnimation { duration: Theme.cardFade; easing.type: Easing.Linear } }
    }

    popup: Popup {
        objectName: "choiceList"
        y: root.height - 2
        width: root.width
        height: Math.min(contentItem.implicitHeight + topPadding + bottomPadding, root.list_height)
        padding: 6
        background: Item {
            Rectangle {
                y: 2
                width: parent.width
                height: parent.height
                radius: Theme.radiusControl
                color: Theme.roles.swatchShadow
            }
            Rectangle {
                anchors.fill: parent
                radius: Theme.radiusControl
                color: Theme.surface
                border.width: 1
                border.color: Theme.rule
            }
        }
        contentItem: ListView {
            objectName: "choiceEntries"
            clip: true
            spacing: 2
            implicitHeight: contentHeight
            model: root.popup.visible ? root.delegateModel : null
            currentIndex: root.highlightedIndex
            boundsBehavior: Flickable.StopAtBounds
            ScrollIndicator.vertical: ScrollIndicator {}
        }
    }
}
