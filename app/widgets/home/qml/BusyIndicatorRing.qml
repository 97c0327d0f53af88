import QtQuick
import Ombrix.Kit

// A small turning ring in the accent; stands still on a calm interface.
Item {
    id: ring
    property real size: 24
    property real stroke: Math.max(2, size / 12)
    property color color: Theme.accent
    width: size
    height: size
    Canvas {
        id: canvas
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = ring.stroke
            ctx.strokeStyle = ring.color
            ctx.lineCap = "round"
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, (width - ring.stroke) / 2, 0, Math.PI * 1.5)
            ctx.stroke()
        }
    }
    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 900
        loops: Animation.Infinite
        running: ring.visible && Motion.enableAnimations
    }
}
