import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// A horizontal strip of device cards (favourites or nearby), virtualised;
// the nearby strip ends with the search and pairing-code tiles. Pans by
// mouse drag, and the vertical wheel scrolls it sideways.
ListView {
    id: strip

    required property MainWindowFacade facade
    property var rows: null
    property bool nearby: false

    objectName: nearby ? "nearby_strip" : "favorites_strip"
    orientation: ListView.Horizontal
    spacing: 6
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.HorizontalFlick
    model: rows

    WheelHandler {
        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
        onWheel: (event) => {
            const dy = event.angleDelta.y
            const room = strip.contentWidth - strip.width
            if (Math.abs(dy) < 0.000001 || room <= 0) { event.accepted = false; return }
            strip.contentX = Math.max(strip.originX, Math.min(strip.originX + room, strip.contentX - dy))
        }
    }

    delegate: DeviceCard {
        facade: strip.facade // qmllint disable unqualified
        on_favorites: !strip.nearby // qmllint disable unqualified
    }

    footer: Item {
        visible: strip.nearby // qmllint disable unqualified
        width: strip.nearby ? (strip.count > 0 ? 6 : 0) + 246 : 0 // qmllint disable unqualified
        height: 110
        NearbyActionTiles {
            x: strip.count > 0 ? 6 : 0 // qmllint disable unqualified
            facade: strip.facade // qmllint disable unqualified
        }
    }
}
