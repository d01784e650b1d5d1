import QtQuick
import KorvaLine.Ui

// One scenario card: pictogram, title, a pill with the scenario's tag, a
// summary, three numbered steps and a tinted tip. Wrapped texts count with
// their heights rounded up to whole pixels. A card made taller than its
// natural height gives the spare height in thirds to the title, the summary
// and the tip box.
HelpCardFrame {
    id: root

    property string icon_name
    property string title
    property string tag
    property string summary
    property string step_1
    property string step_2
    property string step_3
    property string tip

    readonly property real inner_width: width - 32
    readonly property real title_height: Math.ceil(titleText.implicitHeight)
    readonly property real summary_height: Math.ceil(summaryText.implicitHeight)
    readonly property real tip_box_height: Math.ceil(tipText.implicitHeight) + 16
    // Paddings 32, eight gaps of 12, pictogram 42, tag 25 and divider 1 are 196.
    readonly property real natural_height: 196 + title_height + summary_height + step1.natural_height
                                           + step2.natural_height + step3.natural_height + tip_box_height
    readonly property real spare_share: Math.max(0, height - natural_height) / 3

    Column {
        x: 16
        y: 16
        width: root.inner_width
        spacing: 12

        Image {
            objectName: "icon"
            width: 42
            height: 42
            sourceSize.width: 42; sourceSize.height: 42
            source: Theme.tinted(root.icon_name, Theme.accentInk)
            Accessible.role: Accessible.Graphic
        }

        Text {
            id: titleText
            objectName: "title"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            width: root.inner_width
            height: root.title_height + root.spare_share
            text: root.title
            wrapMode: Text.WordWrap
            font.pixelSize: Theme.fontSection
            font.weight: Font.DemiBold
            color: Theme.textPrimary
        }

        Rectangle {
            objectName: "tagBadge"
            width: 116
            height: 25
            radius: Theme.radiusPill
            color: Theme.accentSoft
            Text {
                objectName: "tagText"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                width: Math.ceil(implicitWidth)
                height: Math.ceil(implicitHeight)
                x: (116 - width) / 2
                y: (25 - height) / 2
                text: root.tag
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: Theme.fontSmall
                font.weight: Font.DemiBold
                color: Theme.accentInk
            }
        }

        Text {
            id: summaryText
            objectName: "summary"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            width: root.inner_width
            height: root.summary_height + root.spare_share
            text: root.summary
            wrapMode: Text.WordWrap
            font.pixelSize: Theme.fontBody
            color: Theme.textMuted
        }

        Rectangle {
            objectName: "divider"
            width: root.inner_width
            height: 1
            color: Theme.rule
        }

        ScenarioStep {
            id: step1
            objectName: "step_1"
            width: root.inner_width
            number: "1"
            text: root.step_1
        }
        ScenarioStep {
            id: step2
            objectName: "step_2"
            width: root.inner_width
            number: "2"
            text: root.step_2
        }
        ScenarioStep {
            id: step3
            objectName: "step_3"
            width: root.inner_width
            number: "3"
            text: root.step_3
        }

        Rectangle {
            objectName: "tipBox"
            width: root.inner_width
            height: root.tip_box_height + root.spare_share
            radius: Theme.radiusCard
            color: Theme.helpNoteBackground
            Text {
                id: tipText
                objectName: "tipText"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                x: 8
                y: 8
                width: root.inner_width - 16
                height: parent.height - 16
                text: root.tip
                wrapMode: Text.WordWrap
                font.pixelSize: Theme.fontSmall
                color: Theme.textMuted
            }
        }
    }
}
