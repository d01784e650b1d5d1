import QtQuick

// A stand-in screen for the page host and dialog layer tests.
Item {
    required property QtObject facade
    objectName: "probe"
}
