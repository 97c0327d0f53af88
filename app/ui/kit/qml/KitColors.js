.pragma library

// A colour with its alpha replaced (alpha 0 to 1).
function alpha(c, a) {
    return Qt.rgba(c.r, c.g, c.b, Math.max(0, Math.min(1, a)))
}
