import QtQuick
import Ombrix.Kit

// A thin turning arc in the accent colour; it rests when animations are off.
Item {
    id: root
    property real size: 36
    property real stroke: 2
    property color colour: Theme.accent
    width: size
    height: size

    Canvas {
        id: arc
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = root.stroke
            ctx.lineCap = "round"
            ctx.strokeStyle = root.colour
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, (width - root.stroke) / 2, -Math.PI / 2, Math.PI)
            ctx.stroke()
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: !Motion.off && root.visible
        }
    }
    onColourChanged: arc.requestPaint()
}
