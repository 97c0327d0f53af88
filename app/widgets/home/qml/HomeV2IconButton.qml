import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "HomeV2Paint.js" as Paint

// A round icon button of the home bars (search, settings). A dimmed button still takes focus
// and reports its tap; only its look changes.
Item {
    id: b
    property int controlId: 20
    property int focusId: 0
    property real diameter: 56
    property real iconSize: 30
    property real strength: 1
    property string icon: ""
    property string label: ""
    property bool dimmed: false
    property color accent: Theme.accent
    signal tapped(int id)
    readonly property bool focused: focusId === controlId
    readonly property bool lit: focused && !dimmed

    objectName: "homeV2.node." + controlId
    implicitWidth: diameter
    implicitHeight: diameter
    Accessible.role: Accessible.Button
    Accessible.name: label

    Rectangle {
        visible: b.lit
        anchors.centerIn: parent
        width: b.diameter + 2 * Math.max(2.5, 3.5 * b.strength)
        height: width
        radius: width / 2
        color: Paint.alpha(b.accent, 0.24)
    }
    Rectangle {
        anchors.centerIn: parent
        width: b.diameter
        height: width
        radius: width / 2
        color: b.lit ? Paint.warm(b.accent, 0.38, 0.19, 0.94) : "transparent"
        border.width: b.focused ? Math.max(2.3 * b.strength, 2) : 0
        border.color: b.dimmed ? Qt.rgba(1, 1, 1, 0.35) : Paint.ring(b.accent)
    }
    KitIcon {
        anchors.centerIn: parent
        name: b.icon
        size: b.iconSize
        color: b.dimmed ? Qt.rgba(1, 1, 1, 0.35) : b.focused ? Paint.peach(b.accent) : "#FFFFFF"
    }
    MouseArea { anchors.fill: parent; onClicked: b.tapped(b.controlId) }
}
