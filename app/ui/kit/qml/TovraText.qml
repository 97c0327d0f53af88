import QtQuick
import Ombrix.Kit

// A text in one of the theme's or the kit's styles ("displayLarge", "titleLarge",
// "bodyMedium" …, or TovraType's "caption", "label", "body", "headline", "title", "display").
// Size, weight, colour and `heightFactor` (line height as a multiple of the size) may be
// overridden like any binding. Text starts at the reading start (the right in Arabic),
// whatever the text's own direction.
//
// A line with a set height (`heightFactor`) is centred in it by the metrics of the font that
// draws it. Qt hangs each line from the top of its height by the line's own ascent, so a
// shorter or taller set height would leave the letters off its middle: Arabic letters, drawn
// with the theme's Arabic family, whose line is far taller than Inter's, would sit below a
// pill's middle and cross its border. Without a set height a line takes the natural height of
// the fonts that draw it, and the text's box is that line. Space around the text goes in
// `spaceAbove` and `spaceBelow`: the paddings carry the centring.
Text {
    id: t
    property string role: "body"
    readonly property var style: Theme.textStyle(role)
    property real heightFactor: style.lineHeight !== undefined ? style.lineHeight : 0
    property real spaceAbove: 0
    property real spaceBelow: 0

    readonly property bool arabic: Kit.hasArabic(text)
    // Symbols alone (▶, ❚❚, 🔊) come from the symbol or emoji fonts, which float each shape
    // somewhere in a line of their own height: the shape they draw is put at the line's middle
    // (a colour emoji, which has no outline, fills its font's line).
    readonly property var symbol: Kit.symbolGlyphs(text, font)
    // The line of the font that draws the letters.
    FontMetrics {
        id: drawnLine
        font.family: t.arabic ? Theme.arabicFamily : t.symbol.family !== undefined ? t.symbol.family : t.font.family
        font.pixelSize: t.font.pixelSize
        font.weight: t.font.weight
    }
    readonly property bool setLine: heightFactor > 0
    readonly property real lineBox: Math.round(heightFactor * font.pixelSize)
    // Qt hangs the line by the tallest ascent of the fonts in it (a direction mark or a symbol
    // from a taller fallback font included), not by the drawing font's.
    readonly property real hungBy: setLine ? Kit.lineAscent(text, font) : 0
    // The drawing font's line goes to the middle of the set height; a symbol's shape to the
    // middle of the height Qt gives its line (at least its font's).
    readonly property real lineShift: symbol.middle !== undefined ? contentHeight / 2 - symbol.middle
                                      : setLine ? lineBox / 2 - hungBy + (drawnLine.ascent - drawnLine.descent) / 2 : 0

    font.family: style.family
    font.weight: style.weight
    font.pixelSize: style.size
    color: style.color !== undefined ? style.color : Theme.textStrong
    lineHeightMode: setLine ? Text.FixedHeight : Text.ProportionalHeight
    lineHeight: setLine ? lineBox : 1.0
    topPadding: spaceAbove + lineShift
    bottomPadding: spaceBelow - lineShift
    // Set explicitly so that layout mirroring turns it to the right.
    horizontalAlignment: Text.AlignLeft
}
