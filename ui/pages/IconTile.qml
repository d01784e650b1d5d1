import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// A 40 px rounded tile in the soft accent with a 22 px accent icon.
Rectangle {
    id: root

    property MainWindowFacade facade
    property string icon_name

    width: 40
    height: 40
    implicitWidth: 40
    implicitHeight: 40
    radius: Theme.radiusPanel
    color: facade ? facade.accent_soft : Theme.accentSoft

    Image {
        x: 9
        y: 9
        width: 22
        height: 22
        sourceSize.width: 22; sourceSize.height: 22
        source: Theme.tinted(root.icon_name, Theme.inkFor(root.facade ? root.facade.accent : Theme.accent, Theme.dark))
        Accessible.role: Accessible.Graphic
    }
}
