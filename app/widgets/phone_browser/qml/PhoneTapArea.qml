import QtQuick
import Ombrix.Kit
import Ombrix.PhoneBrowser
import "qrc:/widgets/home/qml/HomeV2Paint.js" as Paint

// One touchable element of the phone browser: its whole rectangle takes the pointer (but for
// the controls inside it, which take their own), the C++ PhoneTap decides tap, long press and
// focus; this only forwards and draws the ring (2.4 px in the lightened accent, over the
// content, while `focused`). Content goes inside as children; `focused` tells it to add its
// own highlight.
Item {
    id: area
    property alias key: tap.key
    property alias group: tap.group
    property alias label: tap.label
    property alias selected: tap.selected
    property alias autofocus: tap.autofocus
    property alias longPressEnabled: tap.longPressEnabled
    property real radius: 12
    readonly property bool focused: tap.focused
    readonly property bool pressed: tap.pressed
    readonly property alias model: tap
    default property alias content: holder.data
    signal tapped()
    signal longPressed()
    signal tapDown()

    Accessible.role: Accessible.Button
    Accessible.name: tap.label
    Accessible.selected: tap.selected
    Accessible.focused: tap.focused
    Accessible.onPressAction: tap.tapped()

    PhoneTap {
        id: tap
        item: area
        onTapped: area.tapped()
        onLongPressed: area.longPressed()
        onTapDown: area.tapDown()
        onRevealRequested: area.reveal()
    }

    // Brings the element into view in the nearest vertical and horizontal flickables.
    function reveal() {
        for (var p = area.parent; p; p = p.parent) {
            if (p.contentY === undefined || p.contentItem === undefined || p.interactive === undefined)
                continue
            var pos = area.mapToItem(p.contentItem, 0, 0)
            if (p.flickableDirection !== Flickable.HorizontalFlick && p.contentHeight > p.height) {
                var y = p.contentY
                if (pos.y < y) y = pos.y
                else if (pos.y + area.height > y + p.height) y = pos.y + area.height - p.height
                p.contentY = Math.max(p.originY, Math.min(y, p.originY + p.contentHeight - p.height))
            }
            if (p.contentWidth > p.width) {
                var x = p.contentX
                if (pos.x < x) x = pos.x
                else if (pos.x + area.width > x + p.width) x = pos.x + area.width - p.width
                p.contentX = Math.max(p.originX, Math.min(x, p.originX + p.contentWidth - p.width))
            }
        }
    }

    // Under the content: a control inside the element (the search field's clear button, its
    // text) takes its own presses first; what is only drawn there lets them through to here.
    MouseArea {
        objectName: "phoneTapMouse"
        anchors.fill: parent
        // Hold back so a flick of the list still scrolls; a flick cancels the press.
        preventStealing: false
        onPressed: tap.pointerDown()
        onReleased: tap.pointerUp()
        onCanceled: tap.pointerCancel()
    }
    Item {
        id: holder
        anchors.fill: parent
    }
    Rectangle {
        anchors.fill: parent
        visible: tap.focused
        radius: area.radius
        color: "transparent"
        border.width: 2.4
        border.color: Paint.ring(Theme.accent)
    }
}
