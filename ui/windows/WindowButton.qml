import QtQuick
import KorvaLine.Ui

// A button of the secondary windows: 36 high, with its hint loaded only
// while there is one to show.
TextButton {
    height: 36
    hint_holder_name: "tooltip"
}
