import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// The open entry's pictures in one line, 116 px apart; what does not fit is
// cut at the right edge and never built.
Item {
    id: root

    property MainWindowFacade facade

    height: 72
    clip: true

    Repeater {
        objectName: "thumbs"
        model: root.facade ? root.facade.history_entry_rows : 0
        Loader {
            id: holder
            required property var model
            required property int index
            objectName: "thumbHolder_" + index
            x: 10 + 116 * index
            y: 7
            width: 108
            height: 58
            active: x < root.width // qmllint disable unqualified
            sourceComponent: HistoryImageThumb {
                objectName: "thumb"
                image: holder.model.image // qmllint disable unqualified
                path: holder.model.path // qmllint disable unqualified
                onClicked: root.facade.preview_history_image(path) // qmllint disable unqualified
            }
        }
    }
}
