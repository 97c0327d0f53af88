import QtQuick
import Ombrix.Kit

// A text of the playlist screens' type scale: "title", "subtitle", "body", "button", "host",
// "name", "hint" or "chip", sized by the screen's metrics.
Text {
    id: t
    property var m: null
    property string kind: "body"
    // For body, button and chip: the colour of the text.
    property color tint: "#D2CADF"

    readonly property var roleStyle: ({
        title: [700, "#FFFFFF", "titleSize", 1.15],
        subtitle: [400, "#B3A9C4", "subtitleSize", 1.3],
        body: [400, t.tint, "bodySize", 1.4],
        button: [600, t.tint, "addText", 1.15],
        host: [400, "#B3A9C4", "hostSize", 1.2],
        name: [600, "#FFFFFF", "nameSize", 1.2],
        hint: [400, "#B3A9C4", "hintSize", 1.35],
        chip: [600, t.tint, "chipText", 1.15]
    })[kind] || [400, t.tint, "bodySize", 1.4]

    font.family: Theme.textFamily
    font.weight: roleStyle[0]
    font.pixelSize: m ? m[roleStyle[2]] : 14
    font.letterSpacing: kind === "title" && m && m.scaled ? -0.4 : 0
    color: roleStyle[1]
    // A title's line is as tall as the fonts that draw it: a script whose letters reach further
    // above or below the line than Latin ones (Arabic, drawn by a font of its own) would cross
    // a line fixed by the Latin font's size into the text under it.
    lineHeightMode: kind === "title" ? Text.ProportionalHeight : Text.FixedHeight
    lineHeight: kind === "title" ? 1.0 : lineBox
    // A line of set height hangs from its top by the drawing font's ascent: Arabic, drawn by a
    // font whose line is taller than the Latin one's, would sit low in a chip and cross its edge.
    // Half the difference moves the drawn line to the middle of the set one.
    readonly property bool arabic: Kit.hasArabic(text)
    FontMetrics {
        id: drawnLine
        font.family: t.arabic ? Theme.arabicFamily : t.font.family
        font.pixelSize: t.font.pixelSize
        font.weight: t.font.weight
    }
    readonly property real lineBox: Math.round(roleStyle[3] * font.pixelSize)
    readonly property real lineShift: kind === "title" ? 0 : (lineBox - drawnLine.ascent - drawnLine.descent) / 2
    topPadding: lineShift
    bottomPadding: -lineShift
    verticalAlignment: Text.AlignVCenter
    horizontalAlignment: Text.AlignLeft
    elide: Text.ElideRight
}
