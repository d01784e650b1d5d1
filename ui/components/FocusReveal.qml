import QtQuick

// Tab may move the focus to a control out of a scrolling page's view: the
// page hands each newly focused item to `reveal`, which scrolls the page to
// bring it in, with a little room around it (room for its focus ring). Only
// controls inside `content` count.
QtObject {
    id: root

    // The page's flickable and the column it scrolls.
    required property Flickable view
    required property Item content

    function reveal(item) {
        let inside = false
        for (let p = item; p && !inside; p = p.parent) inside = p === root.content
        if (!inside || !item.visible || !root.view) return
        const r = item.mapToItem(root.content, 0, 0, item.width, item.height)
        const room = 12
        const most = Math.max(0, root.view.contentHeight - root.view.height)
        if (r.y - room < root.view.contentY) root.view.contentY = Math.max(0, r.y - room)
        else if (r.y + r.height + room > root.view.contentY + root.view.height)
            root.view.contentY = Math.min(most, r.y + r.height + room - root.view.height)
    }
}
