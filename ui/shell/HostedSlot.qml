import QtQuick
import KorvaLine.Facades

// One page, dialog or panel of the main window: it exists only while `shown`
// and is created anew each time, with the window's facade. A screen that is
// not built yet has no URL and shows nothing.
Loader {
    id: slot

    property MainWindowFacade facade
    property bool shown: false
    property url screen_url
    readonly property bool live: shown && String(screen_url) !== ""

    onLiveChanged: update()
    onScreen_urlChanged: update()
    Component.onCompleted: update()

    function update() {
        if (live) setSource(screen_url, { facade: slot.facade })
        else source = ""
    }
}
