import QtQuick
import KorvaLine.Ui

// How a transfer travels and why it stays private: the path card and the
// encryption card, stacked 10 apart (narrow) or side by side 12 apart and
// equally tall (wide).
Item {
    id: root

    property bool wide: false
    // The main window's width.
    property real window_width: 0
    // Side by side the two cards and their gap fill the column, ending where
    // the scenario cards above and the flow bar below end.
    readonly property real card_width: wide ? (window_width - 236 - 12) / 2 : window_width - 236

    width: window_width - 236
    height: wide ? Math.max(pathCard.natural_height, encryptionCard.natural_height)
                 : pathCard.natural_height + 10 + encryptionCard.natural_height

    PathCard {
        id: pathCard
        objectName: "pathCard"
        width: root.card_width
        height: root.wide ? root.height : natural_height
    }

    EncryptionCard {
        id: encryptionCard
        objectName: "encryptionCard"
        x: root.wide ? root.card_width + 12 : 0
        y: root.wide ? 0 : pathCard.height + 10
        width: root.card_width
        height: root.wide ? root.height : natural_height
    }
}
