import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "HomeV2Paint.js" as Paint

// The hero's buttons: Resume (primary: play icon, progress bar) and the secondary TV Guide and
// Catch-up buttons. Drawn focused when the home's focus id is its own; taps go to onTapped.
Item {
    id: button
    property int controlId: 10
    property int focusId: 0
    property real u: 1
    property bool primary: false
    property string icon: ""
    property string label: ""
    property real progress: -1
    property bool fill: false
    property real buttonHeight: (primary ? 80 : 64) * u
    property color accent: Theme.accent
    property bool available: true
    signal tapped(int id)
    readonly property bool focused: focusId === controlId
    readonly property int dur: (Motion.level, Motion.d(140))

    objectName: "homeV2.node." + controlId
    implicitHeight: buttonHeight
    implicitWidth: primary ? Math.max(273 * u, row.implicitWidth + 30 * u + (fill ? 30 : 56) * u)
                           : row.implicitWidth + 2 * (fill ? 14 : 26) * u
    opacity: available ? 1 : 0.45
    Accessible.role: Accessible.Button
    Accessible.name: label

    Rectangle {
        id: body
        anchors.fill: parent
        radius: 14 * button.u
        color: button.primary ? "transparent" : (button.focused ? Paint.warm(button.accent, 0.4, 0.19, 0.95) : Qt.rgba(1, 1, 1, 0.07))
        gradient: button.primary ? primaryFill : null
        Gradient {
            id: primaryFill
            GradientStop { position: 0; color: Paint.warm(button.accent, 0.33, button.focused ? 0.15 : 0.12, 0.95) }
            GradientStop { position: 1; color: Paint.warm(button.accent, 0.45, button.focused ? 0.22 : 0.17, 0.95) }
        }
        border.width: button.focused ? Math.max(2.3 * button.u, 2) : (button.primary ? 1.5 * button.u : 1.2 * button.u)
        border.color: button.focused ? Paint.ring(button.accent)
                                     : button.primary ? Paint.alpha(button.accent, 0.8) : Qt.rgba(1, 1, 1, 0.14)
        Behavior on border.width { NumberAnimation { duration: button.dur } }
    }
    // Focus glow (a halo ring on calm devices).
    Rectangle {
        z: -1
        visible: button.focused
        anchors.fill: parent
        anchors.margins: -Math.max(2.5, 3.5 * button.u)
        radius: body.radius + Math.max(2.5, 3.5 * button.u)
        color: Paint.alpha(button.accent, Motion.enableAnimations ? 0.3 : 0.28)
    }
    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: button.fill ? undefined : parent.left
        anchors.leftMargin: button.primary ? 30 * button.u : (button.fill ? 14 : 26) * button.u
        anchors.horizontalCenter: button.fill ? parent.horizontalCenter : undefined
        spacing: (button.primary ? 24 : 12) * button.u
        scale: button.fill && implicitWidth > button.width ? Math.max(0.05, button.width / implicitWidth) : 1
        KitIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: button.primary ? "play_arrow" : button.icon
            size: button.primary ? Math.max(54 * button.u, 26) : Math.max(30 * button.u, 18)
            color: !button.primary && button.focused ? Paint.peach(button.accent) : "#FFFFFF"
        }
        TovraText {
            anchors.verticalCenter: parent.verticalCenter
            text: button.label
            font.family: Theme.textFamily
            font.weight: Font.DemiBold
            font.pixelSize: button.primary ? Math.max(22 * button.u, 11) : Math.max(20 * button.u, 11)
            color: "#FFFFFF"
        }
    }
    HomeProgressBar {
        objectName: "homeV2.resumeProgress"
        visible: button.primary && button.progress > 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 24 * button.u
        anchors.rightMargin: 24 * button.u
        anchors.bottomMargin: 11 * button.u
        height: Math.max(4 * button.u, 3)
        fraction: Math.min(1, Math.max(0, button.progress))
        fill: button.accent
    }
    MouseArea { anchors.fill: parent; onClicked: button.tapped(button.controlId) }
}
