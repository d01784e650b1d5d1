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
        if (kind === "text" || kind === "batch") return "#F0FAF8"
        if (n.endsWith(".ico")) return "#FFFBEB"
        if (n.endsWith(".txt")) return "#F0FAF8"
        if (n.endsWith(".pptx")) return "#FFF7ED"
        if (n.endsWith(".mp4")) return "#FFF1F2"
        if (kind === "image") return "#FFFBEB"
        if (n.endsWith(".exe")) return "#EEF2FF"
        if (kind === "folder") return "#F9FAFB"
        return "#EEF2FF"
    }
    readonly property color glyph_color: {
        const n = file_name_lower
        if (kind === "text" || kind === "batch") return accent_color
        if (n.endsWith(".ico") || kind === "image") return "#D97706"
        if (n.endsWith(".txt")) return "#0F766E"
        if (n.endsWith(".pptx")) return "#EA580C"
        if (n.endsWith(".mp4")) return "#E11D48"
        if (n.endsWith(".exe") || kind === "file") return "#4F46E5"
        return "#6B7280"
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
    radius: 6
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
    }
}
