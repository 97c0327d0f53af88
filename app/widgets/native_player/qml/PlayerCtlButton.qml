import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// A player control: circular with its icon, pill-shaped with the label beside it while it is
// focused (when it has one). The screen says whether it is the focused control; a tap runs it.
Item {
    id: button
    property var metrics
    property string icon
    property string tooltip
    property bool focused: false
    property string label: ""
    property bool primary: false
    signal pressed()

    readonly property real s: metrics ? (primary ? metrics.primaryButtonSize : metrics.buttonSize) : 42
    readonly property bool showLabel: focused && label !== ""
    width: showLabel ? Math.max(s, content.implicitWidth + 24) : s
    height: s

    Accessible.role: Accessible.Button
    Accessible.name: tooltip
    Accessible.focusable: true
    Accessible.focused: focused

    TovraFocusFrame {
        anchors.fill: parent
        focused: button.focused
        radius: button.s / 2
        color: button.primary ? "#f5f3ff" : Theme.accent
        ringWidth: 2
        focusedScale: button.primary ? 1.08 : 1.06
        glow: true

        Rectangle {
            anchors.fill: parent
            radius: button.s / 2
            color: button.primary ? Theme.accent : (button.focused ? "#2a2140" : "#c72a1f4a")
            gradient: button.focused && !button.primary ? focusGradient : null
            Gradient {
                id: focusGradient
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "#3b2d5c" }
                GradientStop { position: 1; color: "#1a1430" }
            }
            Row {
                id: content
                anchors.centerIn: parent
                spacing: 6
                KitIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: button.icon
                    size: button.metrics ? (button.primary && !button.showLabel ? button.metrics.primaryIconSize : button.metrics.iconSize) : 22
                    color: button.primary ? "#0b0614" : (button.focused ? Theme.accent : "#c9c2e0")
                }
                Text {
                    visible: button.showLabel
                    anchors.verticalCenter: parent.verticalCenter
                    text: button.label
                    color: Theme.accent
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    width: Math.min(implicitWidth, 200)
                    Accessible.ignored: true
                }
            }
        }
    }
    MouseArea { anchors.fill: parent; onClicked: button.pressed() }
}
