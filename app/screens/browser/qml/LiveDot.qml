import QtQuick
import Ombrix.Kit

// The LIVE label's dot: a 5 px red circle that fades to dark over 1.2 s and back over 1.2 s
// for as long as it shows. It steps a few times a second instead of every frame: each step
// redraws the whole window. Hidden (a page over the browser hides it) or with a calm
// interface, it stops and rests lit.
Rectangle {
    id: dot
    readonly property int stepsPerHalf: 8
    property int step: 0
    width: 5
    height: 5
    radius: 2.5
    color: "#FF3B3B"
    opacity: Math.abs(step - stepsPerHalf) / stepsPerHalf

    Timer {
        objectName: "liveDotPulse"
        interval: 1200 / dot.stepsPerHalf
        repeat: true
        running: dot.visible && Motion.full
        // Steps 0 … 2 × stepsPerHalf − 1: lit, down to dark at stepsPerHalf, back up.
        onTriggered: dot.step = (dot.step + 1) % (2 * dot.stepsPerHalf)
        onRunningChanged: if (!running) dot.step = 0
    }
}
