import QtQuick
import Ombrix.Kit

// A small turning ring in the accent: a faint track with a bright head that goes round;
// stands still on a calm interface.
Item {
    id: ring
    property real size: 24
    property real stroke: Math.max(2, size / 12)
    property color color: Theme.accent
    width: size
    height: size
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: ring.stroke
        border.color: Qt.rgba(ring.color.r, ring.color.g, ring.color.b, 0.28)
    }
    Item {
        id: head
        anchors.fill: parent
        Rectangle {
            x: (ring.size - width) / 2
            y: 0
            width: ring.stroke * 2.6
            height: width
            radius: width / 2
            color: ring.color
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: ring.visible && Motion.enableAnimations
        }
    }
}
