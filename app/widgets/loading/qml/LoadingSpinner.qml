import QtQuick
import Ombrix.Kit

// A thin turning arc in the accent colour over a faint ring; it rests when animations are off.
Item {
    id: root
    property real size: 36
    property real stroke: 2
    property color colour: Theme.accent
    width: size
    height: size

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: root.stroke
        border.color: Qt.rgba(root.colour.r, root.colour.g, root.colour.b, 0.2)
    }
    Item {
        id: turning
        anchors.fill: parent
        // A quarter of the ring, cut out of a whole one.
        Item {
            width: parent.width / 2
            height: parent.height / 2
            clip: true
            Rectangle {
                width: root.size
                height: root.size
                radius: width / 2
                color: "transparent"
                border.width: root.stroke
                border.color: root.colour
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: !Motion.off && root.visible
        }
    }
}
