import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// The main window: the shell inside, the palette of the standard controls
// following `theme`, 720 x 440 at the least and 1160 x 790 at first.
Window {
    id: root

    required property MainWindowFacade facade
    readonly property alias shell: shell

    // Theme "system" reads the platform's palette.
    SystemPalette {
        id: system
        colorGroup: SystemPalette.Active
    }
    readonly property bool system_dark: system.windowText.hslLightness > system.window.hslLightness
    // "light" and "dark" force the standard controls' scheme; anything else
    // leaves them to the platform.
    readonly property string forced: facade.theme === "dark" || facade.theme === "light" ? facade.theme : ""

    function control_color(role, platformColor) {
        return forced === "" ? platformColor : Theme.controlColor(role, forced === "dark")
    }

    width: 1160
    height: 790
    minimumWidth: 720
    minimumHeight: 440
    title: qsTr("KorvaLine")
    color: Theme.windowBackground

    palette.window: control_color("window", system.window)
    palette.windowText: control_color("windowText", system.windowText)
    palette.base: control_color("base", system.base)
    palette.alternateBase: control_color("alternateBase", system.alternateBase)
    palette.text: control_color("text", system.text)
    palette.button: control_color("button", system.button)
    palette.buttonText: control_color("buttonText", system.buttonText)
    palette.highlight: control_color("highlight", system.highlight)
    palette.highlightedText: control_color("highlightedText", system.highlightedText)
    palette.placeholderText: control_color("placeholderText", system.placeholderText)
    palette.light: control_color("light", system.light)
    palette.midlight: control_color("midlight", system.midlight)
    palette.mid: control_color("mid", system.mid)
    palette.dark: control_color("dark", system.dark)
    palette.shadow: control_color("shadow", system.shadow)
    palette.toolTipBase: control_color("toolTipBase", system.window)
    palette.toolTipText: control_color("toolTipText", system.windowText)

    MainShell {
        id: shell
        objectName: "mainShell"
        anchors.fill: parent
        facade: root.facade
        system_dark: root.system_dark
    }
}
