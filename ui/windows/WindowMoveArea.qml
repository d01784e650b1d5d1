import QtQuick

// The header of a frameless window: a press of the left button followed by
// more than 8 px of movement on either axis hands the move to the window
// system; a shorter movement moves nothing.
MouseArea {
    id: area

    property point press: Qt.point(0, 0)
    // Set once the window system has the move.
    property bool moving: false

    acceptedButtons: Qt.LeftButton
    onPressed: (mouse) => {
        press = Qt.point(mouse.x, mouse.y)
        moving = false
    }
    onPositionChanged: (mouse) => {
        if (moving || !pressed) return
        if (Math.abs(mouse.x - press.x) > 8 || Math.abs(mouse.y - press.y) > 8) {
            moving = true
            area.Window.window.startSystemMove()
        }
    }
}
