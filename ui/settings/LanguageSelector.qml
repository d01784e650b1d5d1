import QtQuick
import KorvaLine.Ui

// The interface language list: following the system, then each language
// under its own name. Shows the setting ("system", "zh-CN") or else the
// language in effect; a pick passes the entry's code on.
ChoiceBox {
    id: root

    required property string setting
    required property string effective
    signal language_chosen(string code)

    readonly property var codes: ["system", "zh-CN", "en", "fr", "it", "ja", "es", "de", "ko"]
    readonly property int shown_index: {
        if (setting === "system") return 0
        if (setting === "zh-CN") return 1
        const i = ["fr", "it", "ja", "es", "de", "ko"].indexOf(effective)
        return i < 0 ? 2 : i + 3
    }

    objectName: "languageSelector"
    width: 230
    height: 36
    // Every language is named in its own words.
    model: [qsTr("跟随系统语言"), "简体中文", qsTr("English"),
            "Français", "Italiano", "日本語", "Español", "Deutsch", "한국어"]
    currentIndex: shown_index
    displayText: model[shown_index]
    Accessible.role: Accessible.ComboBox
    // The row's title names it; the shown language is the value and
    // expanding opens the list.
    Accessible.name: ""
    readonly property string accessible_value: displayText
    readonly property bool accessible_expanded: root.popup.visible
    function accessible_expand() { root.popup.open() }

    // The entry is found again by its text in the language now in effect.
    onActivated: (index) => {
        const picked = model[index]
        currentIndex = Qt.binding(() => root.shown_index)
        for (let i = 0; i < model.length; ++i) {
            if (model[i] === picked) {
                root.language_chosen(codes[i])
                return
            }
        }
    }
}
