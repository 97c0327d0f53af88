import QtQuick
import Ombrix.Kit

// An animated focus frame for tiles, segments, sort pills and player buttons: the ring
// (TovraFocusRingPainter) runs towards 1 when focused and back to 0 when not, over 200 ms
// scaled by the motion level; lift and scale apply only at full motion. The ring paints
// over the child and never takes input.
Item {
    id: root
    property bool focused: false
    property real radius: 12
    property color color: Theme.accent
    property real ringWidth: 2
    property real lift: 0
    property real focusedScale: 1
    property bool glow: false
    default property alias content: body.data

    readonly property bool full: Motion.full
    readonly property int duration: (Motion.level, Motion.d(200))
    readonly property real effectiveScale: full ? focusedScale : 1
    readonly property real effectiveLift: full ? lift : 0
    property real t: focused ? 1 : 0
    Behavior on t {
        enabled: root.duration > 0
        NumberAnimation { duration: root.duration; easing.type: Easing.OutCubic }
    }

    transform: [
        Scale {
            origin.x: root.width / 2
            origin.y: root.height / 2
            xScale: 1 + (root.effectiveScale - 1) * root.t
            yScale: xScale
        },
        Translate { y: -root.effectiveLift * root.t }
    ]

    Item {
        id: body
        anchors.fill: parent
        clip: true
    }
    TovraFocusRingPainter {
        anchors.fill: parent
        anchors.margins: -overflow
        t: root.t
        color: root.color
        radius: root.radius
        ringWidth: root.ringWidth
        glow: root.glow
    }
}
