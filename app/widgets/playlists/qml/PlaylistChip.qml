import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "PlaylistsColors.js" as C

// A small pill of the playlist card: an optional icon or dot, then the label.
Rectangle {
    id: root
    property var m: null
    property string label: ""
    property color colour: "#D2CADF"
    property string icon: ""
    property color dot: "transparent"
    property bool hasDot: false
    property color tintColour: colour
    property bool ltr: false

    readonly property real textSize: m ? m.chipText : 11
    implicitWidth: row.implicitWidth + 2 * C.sz(m, 8, 12, 8)
    implicitHeight: row.implicitHeight + 2 * C.sz(m, 3, 6, 3)
    radius: height / 2
    color: C.alpha(tintColour, 0.13)
    border.width: 1
    border.color: C.alpha(tintColour, 0.38)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 0
        KitIcon {
            visible: root.icon !== ""
            anchors.verticalCenter: parent.verticalCenter
            name: root.icon
            size: root.textSize + 1
            color: root.colour
        }
        Item { visible: root.icon !== ""; width: C.sz(root.m, 4, 6, 4); height: 1 }
        Rectangle {
            visible: root.hasDot
            anchors.verticalCenter: parent.verticalCenter
            width: 0.55 * (root.textSize + 1)
            height: width
            radius: width / 2
            color: root.dot
        }
        Item { visible: root.hasDot; width: C.sz(root.m, 5, 7, 5); height: 1 }
        PlaylistsText {
            m: root.m
            kind: "chip"
            tint: root.colour
            text: root.label
            LayoutMirroring.enabled: root.ltr ? false : root.LayoutMirroring.enabled
        }
    }
}
