import QtQuick
import Ombrix.Kit

// An on/off track with its knob (the row around it carries the state for accessibility).
Rectangle {
    id: root
    property bool on: false
    property color colour: Theme.accent
    width: 40
    height: 24
    radius: 12
    border.width: 1
    border.color: on ? colour : "#3A3148"
    color: on ? Qt.rgba(colour.r, colour.g, colour.b, 0.3) : "#1A1424"
    Accessible.ignored: true
    Rectangle {
        width: 16
        height: 16
        radius: 8
        y: 3
        // The knob sits at the end side when on (mirrored in right-to-left layouts).
        x: root.on !== root.LayoutMirroring.enabled ? root.width - width - 3 : 3
        color: root.on ? root.colour : "#7C7290"
    }
}
