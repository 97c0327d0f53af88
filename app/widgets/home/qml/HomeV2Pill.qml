import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "HomeV2Paint.js" as Paint

// The TV status pill at the navigation plan's degrade level: dot, label and version on line 1,
// expiry, devices and hint on line 2; always two lines high. Id 36.
Item {
    id: pill
    required property var model      // color, label, version, line2 [{text, color}], semantic
    property real u: 1
    property int focusId: 0
    property color accent: Theme.accent
    signal tapped(int id)
    readonly property bool focused: focusId === 36
    readonly property real l1: Math.max(19 * u, 12)
    readonly property real l2: Math.max(15 * u, 11)
    readonly property real dot: Math.max(12 * u, 7)
    readonly property real dotGap: Math.max(12 * u, 6)
    readonly property real padH: Math.max(26 * u, 12)

    objectName: "homeV2.node.36"
    implicitHeight: (l1 + l2) * 1.2 + Math.max(3 * u, 1.5) + 2 * Math.max(10 * u, 5)
    Accessible.role: Accessible.Button
    Accessible.name: model.semantic || ""

    Rectangle {
        visible: pill.focused
        anchors.fill: parent
        anchors.margins: -Math.max(2.5, 3.5 * pill.u)
        radius: height / 2
        color: Paint.alpha(pill.accent, 0.24)
    }
    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: pill.focused ? Paint.warm(pill.accent, 0.38, 0.19, 0.94) : Qt.rgba(0x0B / 255, 0x08 / 255, 0x12 / 255, 0.58)
        border.width: pill.focused ? Math.max(2.3 * pill.u, 2) : Math.max(pill.u, 1)
        border.color: pill.focused ? Paint.ring(pill.accent) : Qt.rgba(1, 1, 1, 0.12)
    }
    Column {
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: pill.padH
        anchors.rightMargin: pill.padH
        spacing: Math.max(3 * pill.u, 1.5)
        Row {
            spacing: pill.dotGap
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: pill.dot
                height: width
                radius: width / 2
                color: pill.model.color || "#FFFFFF"
            }
            TovraText {
                text: pill.model.label || ""
                font.family: Theme.textFamily
                font.weight: Font.DemiBold
                font.pixelSize: pill.l1
                heightFactor: 1.2
                color: pill.model.color || "#FFFFFF"
            }
            Item { width: Math.max(24 * pill.u, 10) - pill.dotGap; height: 1; visible: version.visible }
            TovraText {
                id: version
                anchors.verticalCenter: parent.verticalCenter
                visible: text !== ""
                text: pill.model.version || ""
                font.family: Theme.textFamily
                font.weight: Font.Medium
                font.pixelSize: pill.l2
                color: Qt.rgba(1, 1, 1, 0.42)
            }
        }
        Row {
            x: pill.dot + pill.dotGap
            visible: (pill.model.line2 || []).length > 0
            LayoutMirroring.enabled: false
            layoutDirection: pill.LayoutMirroring.enabled ? Qt.RightToLeft : Qt.LeftToRight
            Repeater {
                model: pill.model.line2 || []
                TovraText {
                    required property var modelData
                    text: modelData.text
                    font.family: Theme.textFamily
                    font.pixelSize: pill.l2
                    heightFactor: 1.2
                    color: modelData.color
                }
            }
        }
    }
    MouseArea { anchors.fill: parent; onClicked: pill.tapped(36) }
}
