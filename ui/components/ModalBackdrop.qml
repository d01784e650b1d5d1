import QtQuick

// Takes every pointer event over the window so nothing below a dialog
// receives any.
MouseArea {
    anchors.fill: parent
    acceptedButtons: Qt.AllButtons
    hoverEnabled: true
    preventStealing: true
    onWheel: (wheel) => wheel.accepted = true
}
