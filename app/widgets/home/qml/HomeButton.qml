import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// A home control drawn focused when the home's focus id is its own: an icon, an optional
// label, a pill shape. Taps go to the home's one dispatcher.
Rectangle {
    id: button
    property int controlId: 0
    property int focusId: 0
    property real u: 1
    property string icon: ""
    property string label: ""
    property bool primary: false
    property bool available: true
    signal tapped(int id)
    readonly property bool focused: focusId === controlId

    objectName: "homeV2.node." + controlId
    implicitHeight: Math.max(64 * u, 36)
    implicitWidth: row.implicitWidth + 2 * Math.max(26 * u, 14)
    radius: height / 2
    opacity: available ? 1 : 0.4
    color: focused ? (primary ? Theme.accent : Qt.rgba(1, 1, 1, 0.16))
                   : (primary ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.28) : Qt.rgba(1, 1, 1, 0.06))
    border.width: focused ? Math.max(3 * u, 2) : Math.max(1.5 * u, 1)
    border.color: focused ? Qt.lighter(Theme.accent, 1.3) : Qt.rgba(1, 1, 1, 0.10)
    Behavior on color { ColorAnimation { duration: (Motion.level, Motion.d(140)) } }

    Accessible.role: Accessible.Button
    Accessible.name: label

    Row {
        id: row
        anchors.centerIn: parent
        spacing: Math.max(12 * u, 6)
        KitIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: button.icon !== ""
            name: button.icon
            size: Math.max(30 * u, 18)
            color: "#F4EFFA"
        }
        TovraText {
            anchors.verticalCenter: parent.verticalCenter
            visible: button.label !== ""
            text: button.label
            font.pixelSize: Math.max(24 * button.u, 14)
            font.weight: Font.DemiBold
            color: "#F4EFFA"
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: button.tapped(button.controlId)
    }
}
