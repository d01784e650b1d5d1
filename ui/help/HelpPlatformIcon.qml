import QtQuick
import KorvaLine.Ui

// The pictogram of a download card, always in the accent colour: 28 x 28,
// or 22 x 25 for the tablet and the phone.
Image {
    id: root

    property string platform
    readonly property bool handheld: platform === "ipad" || platform === "iphone"
    readonly property var icon_names: ({
        "windows": "device-windows", "linux": "device-linux", "macos": "device-macos",
        "android": "device-android", "ipad": "device-ipad", "iphone": "device-iphone"
    })

    width: handheld ? 22 : 28
    height: handheld ? 25 : 28
    sourceSize.width: width; sourceSize.height: height
    fillMode: Image.Stretch
    source: Theme.tinted(icon_names[platform] || "device-other", Theme.accentInk)
    Accessible.role: Accessible.Graphic
    Accessible.name: ""
}
