import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// A button of the pairing dialog: icon and label in a glow focus card; primary buttons are
// accent-coloured on a light accent fill; a disabled one is dimmed and does nothing.
GlowFocusCard {
    id: root
    required property QtObject button
    card: button.card
    objectName: button.key
    radius: 14
    height: 56
    opacity: button.enabled ? 1 : 0.4
    backgroundColor: button.primary ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.15) : "#1A1424"
    glowColor: Theme.accent
    Accessible.role: Accessible.Button
    Accessible.name: button.label

    Row {
        anchors.centerIn: parent
        spacing: 8
        KitIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: root.button.icon
            size: 18
            color: root.button.primary ? Theme.accent : Theme.textStrong
        }
        TovraText {
            anchors.verticalCenter: parent.verticalCenter
            role: "label"
            font.weight: 600
            maximumLineCount: 2
            color: root.button.primary ? Theme.accent : Theme.textStrong
            text: root.button.label
        }
    }
}
