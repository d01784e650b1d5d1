import QtQuick
import KorvaLine.Ui

// The dialogs' own button, 36 high. Styles: "danger", "neutral" (outlined)
// and "primary" (accent). A primary button that is not `active` is greyed
// and takes no click.
TextButton {
    id: root

    property string style: "neutral"

    height: 36
    hint_name: "tooltipArea"
    label_theme_family: false
    outline_width: style === "neutral" ? 1 : 0
    outline: Theme.dialogBorder
    fill: style === "danger" ? Theme.dialogDanger : style === "primary" ? Theme.accent : "transparent"
    hover_fill: style === "danger" ? Theme.dialogDangerHover
              : style === "primary" ? Theme.accentStrong : Theme.buttonHover
    inactive_fill: style === "primary" ? Theme.dialogDisabledFill : fill
    label_color: style === "danger" ? Theme.onFill : style === "primary" ? Theme.accentText : Theme.textPrimary
    inactive_label_color: style === "primary" ? Theme.dialogDisabledText : label_color
}
