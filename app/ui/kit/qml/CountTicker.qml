import QtQuick
import Ombrix.Kit

// A number that rolls to its new value at full motion: the new number slides up from 40 %
// of its height below while fading in (160 ms, ease-out), the old one leaves (ease-in).
// At any other motion level it is the plain text. Always left to right.
Item {
    id: root
    property int value: 0
    property string role: "label"
    property color color: Theme.textStrong
    property real pixelSize: 13
    property int weight: 600

    implicitWidth: current.implicitWidth
    implicitHeight: current.implicitHeight
    clip: Motion.full
    LayoutMirroring.enabled: false

    property string previousText: ""
    property real progress: 1

    TovraText {
        id: leaving
        visible: root.progress < 1 && root.previousText !== ""
        role: root.role
        text: root.previousText
        color: root.color
        font.pixelSize: root.pixelSize
        font.weight: root.weight
        opacity: 1 - root.progress
        y: root.progress * 0.4 * height
    }
    TovraText {
        id: current
        role: root.role
        text: String(root.value)
        color: root.color
        font.pixelSize: root.pixelSize
        font.weight: root.weight
        opacity: root.progress
        y: (1 - root.progress) * 0.4 * height
    }
    NumberAnimation {
        id: roll
        target: root
        property: "progress"
        from: 0
        to: 1
        duration: 160
        easing.type: Easing.OutCubic
    }
    property int shownValue: value
    onValueChanged: {
        if (Motion.full && value !== shownValue) {
            previousText = String(shownValue)
            roll.restart()
        } else {
            roll.stop()
            progress = 1
        }
        shownValue = value
    }
}
