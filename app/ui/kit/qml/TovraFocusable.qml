import QtQuick
import Ombrix.Kit

// The focused look of a pill or poster cell, driven by `focused`: a 2.5 px border in the
// kit accent with a soft glow, and (when animations are on) a scale about the centre. On a
// calm interface the change is immediate and nothing scales.
Item {
    id: root
    property bool focused: false
    property real radius: 12
    property real focusedScale: 1
    // With `tappable`, a tap anywhere inside emits tapped(); otherwise it takes no input.
    property bool tappable: false
    signal tapped()
    default property alias content: body.data

    readonly property bool animated: Motion.enableAnimations && !Motion.off

    scale: animated && focused ? focusedScale : 1
    Behavior on scale {
        enabled: root.animated
        NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
    }

    KitBoxShadow {
        anchors.fill: parent
        anchors.margins: -overflow
        radius: root.radius
        blur: 26
        spread: 1
        color: "#66A855F7"
        opacity: root.focused ? 1 : 0
        Behavior on opacity {
            enabled: root.animated
            NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
        }
    }
    Item {
        id: body
        anchors.fill: parent
        clip: true
    }
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: "transparent"
        border.width: root.focused ? 2.5 : 2
        border.color: root.focused ? Theme.kitAccent : "transparent"
        Behavior on border.color {
            enabled: root.animated
            ColorAnimation { duration: 200; easing.type: Easing.OutCubic }
        }
    }
    TapHandler {
        enabled: root.tappable
        onTapped: root.tapped()
    }
}
