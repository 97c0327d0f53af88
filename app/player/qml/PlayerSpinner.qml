import QtQuick
import Ombrix.Kit

// The player's buffering spinner: twelve dots round a ring, the brightest leading and the
// others fading behind it, turned one dot a step, twelve steps a second. Each step redraws the
// whole window (over the picture, on a software renderer a full-window frame), so it steps
// instead of turning at the display's rate, and it stands still while hidden or while
// animations are off.
Item {
    id: spinner
    property real size: 48
    property color colour: Theme.accent
    readonly property int dots: 12
    width: size
    height: size

    Item {
        id: wheel
        property int step: 0
        anchors.centerIn: parent
        width: spinner.size
        height: spinner.size
        rotation: step * 360 / spinner.dots
        Repeater {
            model: spinner.dots
            Rectangle {
                required property int index
                readonly property real dot: Math.round(spinner.size * 0.16)
                readonly property real reach: (spinner.size - dot) / 2
                readonly property real angle: 2 * Math.PI * index / spinner.dots
                x: reach + reach * Math.sin(angle)
                y: reach - reach * Math.cos(angle)
                width: dot
                height: dot
                radius: dot / 2
                color: spinner.colour
                opacity: 0.15 + 0.85 * (index + 1) / spinner.dots
            }
        }
    }

    Timer {
        interval: Math.round(1000 / spinner.dots)
        repeat: true
        running: spinner.visible && !Motion.off
        onTriggered: wheel.step = (wheel.step + 1) % spinner.dots
    }
}
