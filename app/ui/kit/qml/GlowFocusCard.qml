import QtQuick
import Ombrix.Kit
import "KitColors.js" as KitColors

// The kit's focusable card, drawn from its GlowFocusCardModel: glow border and shadow,
// scale, the soft pulse (0.22 to 0.42, two seconds each way) and the sheen while focused.
// The model decides all of it; this file only draws and animates.
Item {
    id: root
    required property QtObject card
    property real radius: 12
    property real padding: 0
    property color glowColor: Theme.kitAccent
    property color backgroundColor: Theme.raised
    default property alias content: body.data

    property real pulse: 0.22
    readonly property int lookMs: card ? card.animationMs : 180
    readonly property int lookEasing: card && card.linearCurve ? Easing.Linear : Easing.OutCubic

    implicitWidth: body.childrenRect.width + 2 * padding
    implicitHeight: body.childrenRect.height + 2 * padding
    scale: card ? card.scale : 1
    Behavior on scale {
        enabled: !Motion.off
        NumberAnimation { duration: root.lookMs; easing.type: Easing.Linear }
    }

    // A few breaths when the card takes the focus, then it rests bright: an idle screen draws
    // no frames. Hidden cards do not breathe.
    SequentialAnimation {
        id: pulseRun
        SequentialAnimation {
            loops: 2
            NumberAnimation { target: root; property: "pulse"; to: 0.42; duration: 2000; easing.type: Easing.InOutQuad }
            NumberAnimation { target: root; property: "pulse"; to: 0.22; duration: 2000; easing.type: Easing.InOutQuad }
        }
        NumberAnimation { target: root; property: "pulse"; to: 0.42; duration: 2000; easing.type: Easing.InOutQuad }
    }
    property bool breathed: false
    function syncPulse() {
        if (!card)
            return
        // With animations removed a running pulse rests at its end, as on a calm interface.
        if (card.pulse === "running" && !Motion.off) {
            if (!root.visible) {
                pulseRun.stop()
                breathed = false
            } else if (!pulseRun.running && !breathed) {
                breathed = true
                pulseRun.start()
            }
            return
        }
        pulseRun.stop()
        breathed = false
        pulse = card.pulse === "start" ? 0.22 : 0.42
    }
    onVisibleChanged: syncPulse()
    Connections {
        target: root.card
        function onLookChanged() { root.syncPulse() }
        function onEnsureVisibleRequested() { Qt.callLater(root.scrollIntoView) }
    }
    Connections {
        target: Motion
        function onChanged() { root.syncPulse() }
    }
    Component.onCompleted: syncPulse()

    KitBoxShadow {
        anchors.fill: parent
        anchors.margins: -overflow
        visible: root.card !== null && root.card.shadow
        radius: root.radius
        color: root.glowColor
        blur: root.card ? root.card.shadowBlur : 0
        spread: root.card ? root.card.shadowSpread : 0
        opacity: !root.card ? 0 : root.card.shadowPulse ? root.pulse * root.card.shadowOpacity : root.card.shadowOpacity
        Behavior on opacity {
            enabled: !Motion.off
            NumberAnimation { duration: root.lookMs; easing.type: root.lookEasing }
        }
    }
    Rectangle {
        id: fill
        anchors.fill: parent
        radius: root.radius
        color: root.backgroundColor
        border.width: root.card ? root.card.borderWidth : 1
        border.color: !root.card || root.card.border === "hairline" ? Theme.hairline
                    : root.card.border === "glow" ? root.glowColor
                    : KitColors.alpha(root.glowColor, Math.min(1, root.pulse * 0.7))
    }
    // Inside the border, as a decorated box insets its child.
    Item {
        id: body
        anchors.fill: parent
        anchors.margins: root.padding + fill.border.width
    }
    KitGradientRect {
        anchors.fill: parent
        visible: root.card !== null && root.card.overlay
        radius: root.radius
        opacity: root.pulse
        colors: [Qt.rgba(1, 1, 1, 0.08), "transparent", KitColors.alpha(root.glowColor, 0.06)]
    }
    MouseArea {
        anchors.fill: parent
        onPressed: root.card.pointerDown()
        onReleased: root.card.pointerUp()
        onCanceled: root.card.pointerUp()
        onClicked: root.card.tap()
    }

    // Scrolls the nearest Flickable so the card sits at 0.15 of its viewport (220 ms).
    function scrollIntoView() {
        let flick = root.parent
        while (flick && !(flick instanceof Flickable))
            flick = flick.parent
        if (!flick)
            return
        const vertical = flick.contentHeight > flick.height || flick.flickableDirection === Flickable.VerticalFlick
        const pos = root.mapToItem(flick.contentItem, 0, 0)
        if (vertical) {
            scrollAnimation.property = "contentY"
            scrollAnimation.to = Kit.ensureVisibleOffset(pos.y, root.height, flick.height, flick.contentHeight - flick.height)
        } else {
            scrollAnimation.property = "contentX"
            scrollAnimation.to = Kit.ensureVisibleOffset(pos.x, root.width, flick.width, flick.contentWidth - flick.width)
        }
        scrollAnimation.target = flick
        scrollAnimation.restart()
    }
    NumberAnimation {
        id: scrollAnimation
        duration: 220
        easing.type: Easing.InOutQuad
    }
}
