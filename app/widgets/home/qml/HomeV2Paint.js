.pragma library
// The v2 home's colour rules, shared by its QML pieces (the same rules as HomeV2Colors).

function mix(c, t, k) {
    return Qt.rgba(c.r + (t.r - c.r) * k, c.g + (t.g - c.g) * k, c.b + (t.b - c.b) * k, c.a + (t.a - c.a) * k)
}
function peach(c) { return mix(c, Qt.rgba(1, 1, 1, 1), 0.45) }
function ring(c) { return mix(c, Qt.rgba(1, 1, 1, 1), 0.30) }
function warm(c, s, l, a) {
    var h = c.hslHue < 0 ? 0 : c.hslHue
    return Qt.hsla(h, s, l, a === undefined ? 1.0 : a)
}
function alpha(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }
// The no-art gradient pairs by hue index.
var noArt = [["#2B3A6B", "#0E1226"], ["#4A2B6B", "#150C22"], ["#6B2B4A", "#1E0C15"],
             ["#1F4F4A", "#0A1716"], ["#5A4A22", "#18130A"], ["#1B4A5C", "#09161B"]]
