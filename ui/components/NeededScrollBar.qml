import QtQuick
import QtQuick.Controls.Basic

// The standard scroll bar, shown whenever the content is larger than the
// view: the basic style would draw it only while the view moves, so a list
// that scrolls would not look like one.
ScrollBar {
    policy: size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
}
