pragma Singleton
import QtQuick

// The palettes, accents, font sizes and durations every screen draws with.
// The main window sets `dark` and `accentKey`; all windows share them.
QtObject {
    id: theme

    property bool dark: false
    property string accentKey: "teal"
    // Whether translucent windows are blended (the desktop tells at start-up);
    // without it frameless windows draw an opaque frame, not black margins.
    // (A context property of the engine, which qmllint does not see.)
    property bool compositing: typeof window_compositing === "boolean" ? window_compositing : true // qmllint disable unqualified

    // Accents: accent and strong shade for both schemes, then the light
    // accent and the soft tint for the light and the dark scheme, then the
    // accent as text in the dark scheme. The accent is dark enough to be read
    // on every light surface and its own tint, and to carry white text; the
    // dark ink is read on every dark surface (4.5 : 1 each).
    readonly property var accentKeys: ["orange", "rose", "teal", "pine", "mustard",
                                        "coffee", "slate", "bean", "purple", "blue"]
    readonly property var accentTable: ({
        "orange":  ["#AC4D1E", "#9C431B", "#D99271", "#D8845C", "#F8EFEA", "#44291F", "#DCA285"],
        "rose":    ["#9E4A68", "#7E3C54", "#C68A9D", "#C9859B", "#F5EDF0", "#3B2932", "#CEA3B2"],
        "teal":    ["#0F766E", "#0B5E55", "#7FC4BB", "#4E9A91", "#F0FAF8", "#193A37", "#82B8B4"],
        "pine":    ["#457453", "#386144", "#8FAF98", "#79A989", "#EFF5F0", "#25382B", "#9AB6A2"],
        "mustard": ["#806622", "#6E581D", "#C4AC65", "#C6AA53", "#F7F3E8", "#3C341F", "#C5AC67"],
        "coffee":  ["#80635A", "#6E554D", "#B6A096", "#A98C7F", "#F4EFED", "#342B28", "#BDABA5"],
        "slate":   ["#5D6B81", "#475569", "#A3AEC0", "#90A2BC", "#EFF2F6", "#293341", "#A7B0BD"],
        "bean":    ["#995470", "#8D5A70", "#C394A7", "#BE8EA2", "#F5EEF1", "#3C2C34", "#CCA3B4"],
        "purple":  ["#6B5B95", "#584B7D", "#B0A4C7", "#9F8BCB", "#F1EEF7", "#332A45", "#B2AAC8"],
        "blue":    ["#486BA0", "#3B5B8A", "#9FB3D0", "#7898C5", "#EEF3F8", "#23344D", "#9BB0CE"]
    })

    // Unknown keys (letter case included) get the teal colours.
    function accentRow(key) {
        return accentKeys.indexOf(key) >= 0 ? accentTable[key] : accentTable["teal"]
    }
    function accentOf(key) { return accentRow(key)[0] }
    function accentStrongOf(key) { return accentRow(key)[1] }
    function accentLightOf(key, isDark) { return accentRow(key)[isDark ? 3 : 2] }
    function accentSoftOf(key, isDark) { return accentRow(key)[isDark ? 5 : 4] }
    function accentInkOf(key, isDark) { return accentRow(key)[isDark ? 6 : 0] }
    // The same for windows that are handed the accent colour itself.
    function inkFor(accentColour, isDark) {
        if (!isDark) return accentColour
        const wanted = String(accentColour).toLowerCase()
        for (const key of accentKeys) {
            if (accentTable[key][0].toLowerCase() === wanted) return accentTable[key][6]
        }
        return accentTable["teal"][6]
    }

    // "dark" is dark, "system" follows the platform palette, anything else is light.
    function darkFor(themeKey, systemDark) {
        if (themeKey === "dark") return true
        if (themeKey === "system") return systemDark
        return false
    }

    readonly property color accent: accentOf(accentKey)
    readonly property color accentStrong: accentStrongOf(accentKey)
    readonly property color accentLight: accentLightOf(accentKey, dark)
    readonly property color accentSoft: accentSoftOf(accentKey, dark)
    // The accent as text and links on the window's surfaces; lighter when
    // hovered in the dark scheme, where the strong shade would fade.
    readonly property color accentInk: accentInkOf(accentKey, dark)
    readonly property color accentInkStrong: dark ? Qt.lighter(accentInk, 1.12) : accentStrong
    // "Running", "online" and other good news as text.
    readonly property color positiveText: dark ? "#86EFAC" : "#14793A"
    // Text and icons on an accent fill: every accent carries white.
    function accentTextFor(c) { return "#FFFFFF" }
    readonly property color accentText: accentTextFor(accent)

    function pick(darkColor, lightColor) { return dark ? darkColor : lightColor }

    // Colour roles of the two schemes. A window that is told its own scheme
    // reads `rolesFor(flag)`; everything else reads `roles` or the typed
    // properties below, which follow `dark`.
    readonly property var lightRoles: ({
        text: "#111827", textMuted: "#636976", textStrong: "#374151", textFaint: "#687180",
        dangerText: "#B42318", iconMuted: "#52636B",
        windowBackground: "#FFFFFF", surface: "#FFFFFF", panel: "#F7F9FA", sunken: "#F8FAFC",
        fieldSurface: "#FFFFFF", thumbFill: "#F4F6F8", disabledFill: "#F2F4F5",
        border: "#E7E9ED", strongBorder: "#D1D5DB", checkBorder: "#CBD5E1", divider: "#EEF0F3",
        dividerStrong: "#E9ECEF",
        hoverFill: "#E9EEF0", hoverSurface: "#F1F5F9", rowHover: "#F9FAFB", cardHover: "#F8FAFB",
        linkHover: "#EEF5F4", dangerSoft: "#FEE4E2", dangerHoverSoft: "#FCE8E6",
        cardShadow: "#0A101828", windowShadow: "#30101828", swatchShadow: "#26101828",
        swatchRing: "#1A000000",
        switchTrack: "#AAB5B9", switchTrackHover: "#89969B",
        tasksWindowBorder: "#AEBBC6", tasksHeader: "#F7F9FB", tasksHideFill: "#EEF1F5",
        tasksHideHover: "#DDE4EA", taskCard: "#F8FAFC", quitFocusRing: "#667C82",
        raisedButton: "#FFFFFF"
    })
    readonly property var darkRoles: ({
        text: "#E5EDF0", textMuted: "#A0B0B7", textStrong: "#D2DCE1", textFaint: "#8998A0",
        dangerText: "#FCA5A5", iconMuted: "#A0B0B7",
        windowBackground: "#182229", surface: "#202D35", panel: "#263740", sunken: "#131C22",
        fieldSurface: "#293840", thumbFill: "#293840", disabledFill: "#27343A",
        border: "#3B4A53", strongBorder: "#4A5A63", checkBorder: "#60717A", divider: "#33434B",
        dividerStrong: "#33434B",
        hoverFill: "#33434B", hoverSurface: "#293840", rowHover: "#293840", cardHover: "#293840",
        linkHover: "#293840", dangerSoft: "#522A2A", dangerHoverSoft: "#3D2B2D",
        cardShadow: "transparent", windowShadow: "#70000000", swatchShadow: "transparent",
        swatchRing: "#66FFFFFF",
        switchTrack: "#43535B", switchTrackHover: "#617078",
        tasksWindowBorder: "#71838E", tasksHeader: "#263740", tasksHideFill: "#33434B",
        tasksHideHover: "#41535B", taskCard: "#202D35", quitFocusRing: "#78939B",
        raisedButton: "#263740"
    })
    function rolesFor(isDark) { return isDark ? darkRoles : lightRoles }
    // The hover fill of a button on a tinted card: the accent's tint in the
    // light scheme, the plain hover surface in the dark one.
    function tintHoverFor(tint, isDark) { return isDark ? darkRoles.hoverSurface : tint }
    readonly property var roles: rolesFor(dark)

    readonly property color textStrong: roles.textStrong
    readonly property color textFaint: roles.textFaint
    readonly property color dangerText: roles.dangerText
    readonly property color border: roles.border
    readonly property color divider: roles.divider
    readonly property color hoverFill: roles.hoverFill
    readonly property color hoverSurface: roles.hoverSurface
    readonly property color disabledFill: roles.disabledFill
    readonly property color cardShadow: roles.cardShadow
    // The same in both schemes.
    readonly property color onFill: "#FFFFFF"
    readonly property color danger: "#B42318"
    readonly property color dangerHover: "#912018"
    readonly property color dangerBright: "#DC2626"
    readonly property color disabledText: dark ? "#98A2B3" : "#626F85"
    readonly property color outline: "#D0D5DD"
    readonly property color iconInactive: "#9AA1AD"
    readonly property color iconClose: "#52636B"
    readonly property color statusOnline: "#22C55E"
    readonly property color statusOffline: "#98A2B3"
    readonly property color knobShadow: "#22000000"
    readonly property color imageRemove: "#CC1F2937"
    // The mustard accent as ink on the light surface, where the accent fades.
    readonly property color mustardInk: "#806622"
    // File tiles by kind: fill, then glyph.
    readonly property var fileKindColours: ({
        text: ["#F0FAF8", "#0F766E"], image: ["#FFFBEB", "#D97706"], slides: ["#FFF7ED", "#EA580C"],
        video: ["#FFF1F2", "#E11D48"], program: ["#EEF2FF", "#4F46E5"], folder: ["#F9FAFB", "#6B7280"],
        other: ["#EEF2FF", "#6B7280"]
    })

    readonly property color windowBackground: dark ? "#182229" : "#FFFFFF"
    readonly property color surface: dark ? "#202D35" : "#FFFFFF"
    readonly property color textPrimary: dark ? "#E5EDF0" : "#111827"
    readonly property color textMuted: dark ? "#A0B0B7" : "#636976"
    readonly property color rule: dark ? "#3B4A53" : "#E7E9ED"
    readonly property color buttonBorder: dark ? "#3B4A53" : "#E8EBEF"
    readonly property color buttonHover: dark ? "#33434B" : "#E9EEF0"
    readonly property color settingsBackground: dark ? "#182229" : "#F3F5F6"

    readonly property color railBackground: dark ? "#202D35" : "#F4F5F7"
    readonly property color brandFirst: dark ? "#41BDB0" : "#0F766E"
    readonly property color brandSecondOnTeal: "#343A47"
    readonly property color navSelected: dark ? "#202D35" : "#FFFFFF"
    readonly property color navHover: dark ? "#293840" : "#ECEFF1"
    readonly property color navBorder: dark ? "#3B4A53" : "#E7E9ED"
    readonly property color navIcon: dark ? "#A0B0B7" : "#6B7280"
    readonly property color navShadow: "#0F101828"
    readonly property color menuShadow: "#26101828"
    readonly property color badge: "#E1292F"
    readonly property color badgeText: "#FFFFFF"

    // Help page cards: the faint card shadow (none in the dark scheme), the
    // grey tile behind muted pictograms, the hovered download card and the
    // tinted notes, which take the accent tint only in the light scheme.
    readonly property color helpCardShadow: dark ? "transparent" : "#0A101828"
    readonly property color helpMutedTile: dark ? "#293840" : "#F3F5F6"
    readonly property color helpCardHover: dark ? "#293840" : accentSoft
    readonly property color helpNoteBackground: dark ? "#293840" : accentSoft
    readonly property color helpStepNumber: "#FFFFFF"

    readonly property color tooltipBackground: dark ? "#2C2C2C" : "#F0F0F0"
    readonly property color tooltipBorder: dark ? "#14FFFFFF" : "#73000000"
    readonly property color tooltipText: dark ? "#FFFFFF" : "#E6000000"

    // History page and entries.
    readonly property color historyFilterBackground: dark ? "#293840" : "#FFFFFF"
    readonly property color historyCardHover: dark ? "#293840" : "#FBFCFC"
    readonly property color historyDisabledFill: dark ? "#27343A" : "#F2F4F5"
    readonly property color historyDisabledText: dark ? "#98A2B3" : "#626F85"
    readonly property color historyDanger: "#B42318"
    readonly property color historyDangerHover: "#912018"
    readonly property color historyDangerSoft: dark ? "#522A2A" : "#FEE4E2"
    readonly property color historySentDisc: dark ? "#1D3B37" : "#E4F3F0"
    readonly property color historyReceivedDisc: dark ? "#26364B" : "#EAF0FA"
    readonly property color historyIconHover: dark ? "#293840" : accentSoft
    readonly property color historyChevron: dark ? "#A0B0B7" : "#52636B"
    readonly property color historyRetryBorder: "#D0D5DD"
    readonly property color historyThumbFill: dark ? "#293840" : "#F4F6F8"
    readonly property color historyRowHover: dark ? "#293840" : "#F9FAFB"
    readonly property color historyDivider: dark ? "#33434B" : "#EEF0F3"
    // State chips by state key: fill, then text.
    function historyChip(stateKey) {
        if (stateKey === "success") return dark ? ["#1E4036", "#86EFAC"] : ["#DCF3E8", "#14793A"]
        if (stateKey === "failed" || stateKey === "rejected")
            return dark ? ["#4A292B", "#FCA5A5"] : ["#FDE8E7", "#B91C1C"]
        return dark ? ["#35434A", "#A0B0B7"] : ["#EEF1F2", "#636976"]
    }
    // Durations of the history page.
    readonly property int historyExpand: expandTime
    readonly property int chipFade: 140
    readonly property int iconFade: 150

    // Fixed colours of the shared pictograms.
    readonly property color defaultIconTint: "#0F766E"
    readonly property color defaultDash: "#D1D5DB"

    // Palette of the standard controls for a forced scheme.
    function controlColor(role, isDark) {
        var light = {
            window: "#FFFFFF", windowText: "#E6000000", base: "#FFFFFF", alternateBase: "#F4F5F7",
            text: "#111827", button: "#F4F5F7", buttonText: "#111827", brightText: "#FFFFFF",
            highlight: "#0F766E", highlightedText: "#FFFFFF", placeholderText: "#636976",
            light: "#FFFFFF", midlight: "#E7E9ED", mid: "#D1D5DB", dark: "#9CA3AF", shadow: "#6B7280",
            toolTipBase: "#F0F0F0", toolTipText: "#E6000000", link: "#0F766E"
        }
        var darkSet = {
            window: "#182229", windowText: "#FFFFFF", base: "#202D35", alternateBase: "#22313A",
            text: "#E5EDF0", button: "#293840", buttonText: "#E5EDF0", brightText: "#FFFFFF",
            highlight: "#4E9A91", highlightedText: "#FFFFFF", placeholderText: "#A0B0B7",
            light: "#3B4A53", midlight: "#33434B", mid: "#3B4A53", dark: "#101820", shadow: "#000000",
            toolTipBase: "#2C2C2C", toolTipText: "#FFFFFF", link: "#41BDB0"
        }
        return (isDark ? darkSet : light)[role]
    }

    // The default family list is the application font's: "Segoe UI", then
    // Noto Sans and the Noto Sans CJK face of the UI language (set at start-up
    // and on every language switch, as QML here takes one family only).
    readonly property string fontFamily: Application.font.family
    // Font sizes in pixels.
    readonly property int fontCaption: 10
    readonly property int fontSmall: 11
    readonly property int fontBody: 12
    readonly property int fontInput: 13
    readonly property int fontNav: 14
    readonly property int fontBrand: 21
    readonly property int fontTiny: 9
    readonly property int fontCardTitle: 15
    readonly property int fontSection: 16
    readonly property int fontDialogTitle: 17
    readonly property int fontHeading: 18
    readonly property int fontPageTitle: 22

    // Corner radii in pixels: thin bars and dots, hint bubbles, small
    // controls, tiles, buttons, cards, panels, frames and settings cards.
    readonly property int radiusBar: 2
    readonly property int radiusDot: 3
    readonly property int radiusHint: 4
    readonly property int radiusSmall: 5
    readonly property int radiusTile: 6
    readonly property int radiusControl: 7
    readonly property int radiusCard: 8
    readonly property int radiusBox: 9
    readonly property int radiusPanel: 10
    readonly property int radiusIconTile: 11
    readonly property int radiusFrame: 12
    readonly property int radiusPill: 13
    readonly property int radiusSection: 14

    // A page leaves its right edge to the scroll bar's lane; its column, and
    // the send bar below the send page, end 12 px before that.
    readonly property real pageScrollLane: 16
    readonly property real pageColumnInset: 28

    // Dialogs of the main window.
    readonly property color dialogPanel: dark ? "#263740" : "#F7F9FA"
    readonly property color dialogBorder: dark ? "#3B4A53" : "#E7E9ED"
    readonly property color dialogDanger: "#B42318"
    readonly property color dialogDangerHover: "#912018"
    readonly property color dialogDisabledFill: dark ? "#27343A" : "#F2F4F5"
    readonly property color dialogDisabledText: dark ? "#98A2B3" : "#626F85"
    readonly property color dialogOutline: "#D0D5DD"
    readonly property color dialogCard: dark ? "#202D35" : "#F7F9F9"
    readonly property color dialogDetailsCard: dark ? "#202D35" : "#FBFCFC"
    readonly property color dialogDetailText: dark ? "#D2DCE1" : "#374151"
    readonly property color dialogErrorText: dark ? "#FCA5A5" : "#B42318"
    readonly property color dialogCircleHover: dark ? "#33434B" : "#F2F4F7"
    readonly property color dialogCopyright: dark ? "#95A4AC" : "#687180"
    readonly property color toastBackground: dark ? "#3B3323" : "#FFF8E6"
    readonly property color toastBorder: dark ? "#8A6D32" : "#E4C46A"
    readonly property color previewBand: dark ? "#293840" : "#F4F6F8"
    readonly property color previewButton: dark ? "#334155" : "#E5E7EB"
    readonly property color previewCloseHover: dark ? "#B91C1C" : "#DC2626"
    readonly property int toastLife: 4000
    readonly property int navFade: 150

    // Durations in milliseconds.
    readonly property int tooltipDelay: 500
    readonly property int hoverFade: 120
    readonly property int cardFade: 140
    readonly property int dashFade: 600
    readonly property int iconTurn: 180
    readonly property int spinnerInterval: 80
    readonly property int dotsInterval: 180
    // Opening and closing a job's or an entry's details.
    readonly property int expandTime: 220
    readonly property int blinkInterval: 700
    // cubic-bezier(0.42, 0, 0.58, 1) as Easing.Bezier wants it.
    readonly property var easeInOut: [0.42, 0, 0.58, 1, 1, 1]

    // Icons of ui/icons: in their own colours, or as a mask filled with `tint`.
    function icon(name) { return "image://icon/" + name }
    function tinted(name, tint) { return "image://icon/" + name + "/" + String(tint).substring(1) }
    // An icon URL of ours recoloured; any other image is left as it is.
    function retint(url, tint) {
        var s = String(url)
        var prefix = "image://icon/"
        if (s.indexOf(prefix) !== 0) return url
        return tinted(s.substring(prefix.length).split("/")[0], tint)
    }
}
