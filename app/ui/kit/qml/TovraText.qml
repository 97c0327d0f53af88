import QtQuick
import Ombrix.Kit

// A text in one of the theme's or the kit's styles ("displayLarge", "titleLarge",
// "bodyMedium" …, or TovraType's "caption", "label", "body", "headline", "title", "display").
// Size, weight, colour and `heightFactor` (line height as a multiple of the size) may be
// overridden like any binding. Text starts at the reading start (the right in Arabic),
// whatever the text's own direction.
Text {
    id: t
    property string role: "body"
    readonly property var style: Theme.textStyle(role)
    property real heightFactor: style.lineHeight !== undefined ? style.lineHeight : 0

    font.family: style.family
    font.weight: style.weight
    font.pixelSize: style.size
    color: style.color !== undefined ? style.color : Theme.textStrong
    lineHeightMode: heightFactor > 0 ? Text.FixedHeight : Text.ProportionalHeight
    lineHeight: heightFactor > 0 ? Math.round(heightFactor * font.pixelSize) : 1.0
    // Set explicitly so that layout mirroring turns it to the right.
    horizontalAlignment: Text.AlignLeft
}
