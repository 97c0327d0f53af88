import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "HomeV2Paint.js" as Paint

// The rail's "See all" control at the end of its heading: a label and a chevron; lit with the
// accent when focused, bare at rest.
Item {
    id: s
    property int controlId: -1
    property int focusId: 0
    property string label: ""
    property real u: 1
    property real boxHeight: 48 * u
    property real labelSize: Math.max(19 * u, 11)
    property real chevronSize: Math.max(26 * u, 16)
    property real startPad: 16 * u
    property real endPad: 14 * u
    property color accent: Theme.accent
    property bool available: true
    signal tapped(int id)
    readonly property bool focused: focusId === controlId

    objectName: "homeV2.node." + controlId
    implicitWidth: row.implicitWidth + startPad + endPad
    implicitHeight: boxHeight
    opacity: available ? 1 : 0.45
    Accessible.role: Accessible.Button
    Accessible.name: label

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: s.focused ? Paint.warm(s.accent, 0.38, 0.19, 0.94) : "transparent"
        border.width: s.focused ? Math.max(2.3 * s.u, 2) : 0
        border.color: Paint.ring(s.accent)
    }
    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.leftMargin: s.startPad
        spacing: 10 * s.u
        TovraText {
            anchors.verticalCenter: parent.verticalCenter
            text: s.label
            font.family: Theme.textFamily
            font.weight: Font.Medium
            font.pixelSize: s.labelSize
            color: s.focused ? "#FFFFFF" : "#B3A9C4"
        }
        KitIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron_right"
            mirrorInRtl: true
            size: s.chevronSize
            color: s.focused ? "#FFFFFF" : "#B3A9C4"
        }
    }
    MouseArea { anchors.fill: parent; onClicked: s.tapped(s.controlId) }
}
