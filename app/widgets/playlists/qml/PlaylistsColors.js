.pragma library

// Colour helpers of the playlist screens' look.

// Colour names ("#221A2E") become colour values.
function col(c) {
    return typeof c === "string" ? Qt.lighter(c, 1.0) : c
}

function alpha(c, a) {
    c = col(c)
    return Qt.rgba(c.r, c.g, c.b, Math.max(0, Math.min(1, a)))
}

// The colour blended toward white by t (0 to 1).
function towardWhite(c, t) {
    c = col(c)
    return Qt.rgba(c.r + (1 - c.r) * t, c.g + (1 - c.g) * t, c.b + (1 - c.b) * t, c.a)
}

// Text and glyphs in the brand colour.
function peach(c) { return towardWhite(c, 0.45) }

// Focus rings.
function ring(c) { return towardWhite(c, 0.30) }

// The overlay colour at that opacity laid over the base.
function tint(base, overlay, opacity) {
    base = col(base)
    overlay = col(overlay)
    const o = Math.max(0, Math.min(1, opacity))
    return Qt.rgba(base.r * (1 - o) + overlay.r * o, base.g * (1 - o) + overlay.g * o, base.b * (1 - o) + overlay.b * o, 1)
}

// The colour's hue at the given saturation and lightness.
function warm(c, s, l, a) {
    c = col(c)
    const hue = c.hslHue < 0 ? 0 : c.hslHue
    return Qt.hsla(hue, s, l, a === undefined ? 1 : a)
}

// A size of the scaled look: the compact value, or max(scale × factor, floor) when scaled.
function sz(m, compact, factor, floor) {
    if (!m || !m.scaled)
        return compact
    return Math.max(m.scale * factor, floor)
}

const surfaceTop = "#221A2E"
const surfaceMid = "#191321"
const surfaceBottom = "#0B0812"
const muted = "#B3A9C4"
const soft = "#D2CADF"
