import QtQuick
import Ombrix.Kit
import Ombrix.NativePlayer
import "qrc:/ui/kit/qml"

// The VOD seek bar: the painter follows the frame notifier on its own (no rebuild per
// position), the bubble shows the pending target while scrubbing, taps and horizontal drags go
// to the bar's model, which reports times to the screen. Always laid out left to right.
Item {
    id: bar
    required property QtObject model
    property color accent: Theme.accent
    readonly property var m: model ? model.metrics : null
    height: m ? m.seekRowHeight : 44
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true
    onWidthChanged: if (model) model.setWidth(width)
    Component.onCompleted: if (model) model.setWidth(width)

    Accessible.role: Accessible.Slider
    Accessible.name: model ? model.semanticLabel : ""
    Accessible.description: model ? model.valueText : ""
    Accessible.focusable: true
    Accessible.focused: model ? model.focused : false
    // One step of 10 s each way; the model ignores them while the bar is disabled.
    Accessible.onIncreaseAction: if (model) model.increase()
    Accessible.onDecreaseAction: if (model) model.decrease()

    SeekBarPainter {
        anchors.fill: parent
        frames: bar.model ? bar.model.frames : null
        metrics: bar.m ? bar.m : ({})
        focused: bar.model ? bar.model.focused : false
        enabled: bar.model ? bar.model.enabled : false
        accent: bar.accent
    }

    MouseArea {
        anchors.fill: parent
        property real lastX: 0
        property bool dragging: false
        onPressed: (mouse) => { lastX = mouse.x; dragging = false; bar.model.dragStart() }
        onPositionChanged: (mouse) => {
            const dx = mouse.x - lastX
            if (dx !== 0) dragging = true
            lastX = mouse.x
            bar.model.dragUpdate(mouse.x, dx)
        }
        // A press that never moved is a tap, not a cancelled drag.
        onReleased: (mouse) => { if (dragging) bar.model.dragEnd(); else bar.model.tapAt(mouse.x) }
        onCanceled: bar.model.dragCancel()
    }

    // The scrub bubble: time of the target and its distance from where the scrub began.
    Rectangle {
        id: bubble
        objectName: "media3vod-scrub-bubble"
        visible: bar.model !== null && bar.model.scrubbing && bar.width > 0
        enabled: false
        Accessible.ignored: true
        width: Math.min(bar.width, col.implicitWidth + 20)
        height: col.implicitHeight + 12
        x: Math.max(0, Math.min(bar.width - width, (bar.model ? bar.model.bubbleAnchor : 0) - width / 2))
        y: -height - 2
        radius: 8
        color: "#f00b0614"
        border.color: bar.accent; border.width: 1
        Column {
            id: col
            anchors.centerIn: parent
            Text {
                objectName: "media3vod-scrub-bubble-time"
                anchors.horizontalCenter: parent.horizontalCenter
                text: bar.model ? bar.model.bubbleTime : ""
                color: "#f5f3ff"; font.pixelSize: 16; font.bold: true
            }
            Text {
                objectName: "media3vod-scrub-bubble-delta"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: text !== ""
                text: bar.model ? bar.model.bubbleDelta : ""
                color: "#a59fbf"; font.pixelSize: 12
            }
        }
    }
}
