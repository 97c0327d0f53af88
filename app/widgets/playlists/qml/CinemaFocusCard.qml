import QtQuick
import Ombrix.Kit
import "PlaylistsColors.js" as C

// The focusable card of the playlist screens, drawn from its GlowFocusCardModel (which takes
// the focus and acts on OK and a tap): a warm gradient of the accent with a ring and a glow
// while focused, else the tone's resting look ("card", "raised", "accent", "danger").
Item {
    id: root
    property QtObject card: null
    property string tone: "card"
    property bool selected: false
    property bool error: false
    property real radius: 16
    property real padStart: 0
    property real padEnd: 0
    property real padTop: 0
    property real padBottom: 0
    // Scroll the nearest Flickable to show the card when it takes the focus.
    property bool reveal: false
    default property alias content: body.data
    // A secondary click or a long press (the card's more action).
    signal secondary()

    readonly property bool focused: card !== null && card.focused
    readonly property color accent: tone === "danger" || error ? "#FF3B3B" : Theme.accent
    readonly property color ringColour: C.ring(accent)
    readonly property int lookMs: Motion.full ? 140 : 0

    readonly property var restTop: tone === "raised" ? "#261D33"
        : tone === "accent" ? C.tint(C.surfaceTop, accent, 0.24)
        : selected ? C.tint(C.surfaceTop, accent, 0.12) : C.surfaceTop
    readonly property var restMid: tone === "raised" ? "#221A2E"
        : tone === "accent" ? C.tint(C.surfaceMid, accent, 0.18)
        : selected ? C.tint(C.surfaceMid, accent, 0.08) : C.surfaceMid
    readonly property var restBottom: tone === "raised" ? "#191321"
        : tone === "accent" ? C.tint(C.surfaceBottom, accent, 0.16)
        : selected ? C.tint(C.surfaceBottom, accent, 0.07) : C.surfaceBottom
    readonly property color restBorder: error ? C.alpha("#FF3B3B", 0.7)
        : tone === "raised" ? C.alpha("#FFFFFF", 0.14)
        : tone === "accent" ? C.alpha(accent, 0.62)
        : selected ? C.alpha(accent, 0.60) : C.alpha("#FFFFFF", 0.11)
    readonly property real restBorderWidth: error || (tone !== "raised" && tone !== "accent" && selected) ? 1.5 : 1.2

    KitBoxShadow {
        anchors.fill: parent
        anchors.margins: -overflow
        visible: root.focused && !Motion.calmUi
        radius: root.radius
        color: C.alpha(root.accent, 0.3)
        blur: 24
        spread: 0
    }
    Rectangle {
        id: fill
        anchors.fill: parent
        radius: root.radius
        gradient: Gradient {
            GradientStop { position: 0; color: root.focused ? C.warm(root.accent, 0.34, 0.155) : root.restTop
                Behavior on color { ColorAnimation { duration: root.lookMs } } }
            GradientStop { position: 0.5; color: root.focused ? C.warm(root.accent, 0.45, 0.085) : root.restMid
                Behavior on color { ColorAnimation { duration: root.lookMs } } }
            GradientStop { position: 1; color: root.focused ? C.warm(root.accent, 0.45, 0.10) : root.restBottom
                Behavior on color { ColorAnimation { duration: root.lookMs } } }
        }
    }
    Item {
        id: body
        anchors.fill: parent
        anchors.leftMargin: root.padStart
        anchors.rightMargin: root.padEnd
        anchors.topMargin: root.padTop
        anchors.bottomMargin: root.padBottom
    }
    // The border is drawn over the content.
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: "transparent"
        border.width: root.focused ? 2.3 : root.restBorderWidth
        border.color: root.focused ? root.ringColour : root.restBorder
        Behavior on border.color { ColorAnimation { duration: root.lookMs } }
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: mouse => {
            if (mouse.button === Qt.RightButton)
                root.secondary()
            else if (root.card)
                root.card.tap()
        }
        onPressAndHold: root.secondary()
    }

    onFocusedChanged: if (focused && reveal) Qt.callLater(scrollIntoView)

    function scrollIntoView() {
        let flick = root.parent
        while (flick && !(flick instanceof Flickable))
            flick = flick.parent
        if (!flick || flick.contentHeight <= flick.height)
            return
        const pos = root.mapToItem(flick.contentItem, 0, 0)
        let to = flick.contentY
        if (pos.y + root.height > to + flick.height)
            to = pos.y + root.height - flick.height
        if (pos.y < to)
            to = pos.y
        to = Math.max(0, Math.min(to, flick.contentHeight - flick.height))
        if (Motion.full) {
            scroll.target = flick
            scroll.to = to
            scroll.restart()
        } else {
            flick.contentY = to
        }
    }
    NumberAnimation {
        id: scroll
        property: "contentY"
        duration: 220
        easing.type: Easing.InOutQuad
    }
}
