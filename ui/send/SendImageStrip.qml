pragma ComponentBehavior: Bound
import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// Clipboard images of the send content as a row of thumbnails along the top
// of the text box. Thumbnails beyond the right edge are cut off; the strip
// does not scroll. The previews are made by the refresh, so the strip only
// shows them.
Item {
    id: strip

    required property MainWindowFacade facade

    height: 68
    clip: true

    Row {
        x: 8
        y: 6
        spacing: 7

        Repeater {
            model: strip.facade.clipboard_image_rows

            delegate: Rectangle {
                id: thumb
                required property int index
                required property string preview
                required property int position
                objectName: "image_thumb_" + index
                width: 92
                height: 54
                radius: Theme.radiusControl
                color: Theme.roles.thumbFill
                border.width: 1
                border.color: Theme.border
                clip: true

                Image {
                    objectName: "thumb_picture"
                    x: 1
                    y: 1
                    width: 90
                    height: 52
                    source: thumb.preview
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    sourceSize.width: 180; sourceSize.height: 104
                    Accessible.role: Accessible.Graphic
                    Accessible.name: ""
                }
                // Opens the preview on the press itself: a left press of the
                // pointer, Space, or assistive technology's press.
                ButtonBase {
                    objectName: "thumb_open_touch"
                    touch_name: "thumb_open_face"
                    x: 12
                    width: 68
                    height: 54
                    radius: thumb.radius
                    hoverEnabled: false
                    fade: false
                    press_action: false
                    return_presses: false
                    Accessible.name: qsTr("点击放大预览图片。")
                    Accessible.onPressAction: strip.facade.preview_send_image(thumb.position)
                    onPressed: strip.facade.preview_send_image(thumb.position)

                    TooltipArea {
                        objectName: "thumb_open_hint"
                        text: qsTr("点击放大预览图片。")
                    }
                }
                Item {
                    objectName: "thumb_remove"
                    x: 68
                    width: 24
                    height: 24

                    Rectangle {
                        objectName: "thumb_remove_button"
                        x: 4
                        y: 3
                        width: 17
                        height: 17
                        radius: width / 2
                        color: removeTouch.hovered ? Theme.dangerBright : Theme.imageRemove
                        Behavior on color { ColorAnimation { duration: Theme.hoverFade; easing.type: Easing.Linear } }
                        Image {
                            x: 4
                            y: 4
                            width: 9
                            height: 9
                            sourceSize.width: 18; sourceSize.height: 18
                            source: Theme.icon("thumb-remove")
                            Accessible.role: Accessible.Graphic
                            Accessible.name: ""
                        }
                    }
                    ButtonBase {
                        id: removeTouch
                        objectName: "thumb_remove_touch"
                        touch_name: "thumb_remove_face"
                        anchors.fill: parent
                        radius: width / 2
                        fade: false
                        Accessible.name: qsTr("从发送列表中移除此项。")
                        onClicked: strip.facade.remove_send_item(thumb.position)
                    }
                }
            }
        }
    }
}
