import QtQuick
import KorvaLine.Ui

// The 24 px tile of an item without a shell icon: a tinted rounded square with
// a line glyph for its content kind, coloured by kind and extension.
Rectangle {
    id: root

    property string kind
    property string file_name
    property color accent_color: "transparent"
    // Without the isolate marks a peer's name is shown in.
    readonly property string file_name_lower: file_name.replace(/[\u2066-\u2069]/g, "").toLowerCase()

    readonly property color tile_color: {
        const n = file_name_lower
        const k = Theme.fileKindColours
        if (kind === "text" || kind === "batch") return k.text[0]
        if (n.endsWith(".ico")) return k.image[0]
        if (n.endsWith(".txt")) return k.text[0]
        if (n.endsWith(".pptx")) return k.slides[0]
        if (n.endsWith(".mp4")) return k.video[0]
        if (kind === "image") return k.image[0]
        if (n.endsWith(".exe")) return k.program[0]
        if (kind === "folder") return k.folder[0]
        return k.other[0]
    }
    readonly property color glyph_color: {
        const n = file_name_lower
        const k = Theme.fileKindColours
        if (kind === "text" || kind === "batch") return accent_color
        if (n.endsWith(".ico") || kind === "image") return k.image[1]
        if (n.endsWith(".txt")) return k.text[1]
        if (n.endsWith(".pptx")) return k.slides[1]
        if (n.endsWith(".mp4")) return k.video[1]
        if (n.endsWith(".exe") || kind === "file") return k.program[1]
        return k.other[1]
    }
    readonly property string glyph: {
        switch (kind) {
        case "text": return "kind-text"
        case "batch": return "kind-batch"
        case "image": return "kind-image"
        case "folder": return "kind-folder"
        default: return "kind-file"
        }
    }

    width: 24
    height: 24
    radius: Theme.radiusTile
    border.width: 0
    color: tile_color

    Image {
        objectName: "glyph"
        x: 4
        y: 4
        width: 16
        height: 16
        sourceSize.width: 16; sourceSize.height: 16
        source: Theme.tinted(root.glyph, root.glyph_color)
        Accessible.role: Accessible.Graphic
        Accessible.name: ""
    }
}
