import QtQuick
import KorvaLine.Ui

// Shows the item in the file manager; it exists only while the item was
// found on disk when the rows were built. The button sits centred in the
// row's height.
Item {
    id: root

    readonly property string tooltip: qsTr("在文件管理器中显示此文件或文件夹")
    readonly property bool hovered: face.hovered

    signal clicked()

    width: 36

    IconButton {
        id: face
        objectName: "face"
        y: (root.height - 36) / 2
        width: 36
        height: 36
        radius: Theme.radiusCard
        hover_fill: Theme.historyIconHover
        fade_time: Theme.iconFade
        icon_name: "reveal"
        icon_color: Theme.accentInk
        tooltip: root.tooltip
        onClicked: root.clicked()
    }
}
