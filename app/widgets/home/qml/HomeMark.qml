import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The built-in brand mark, drawn: a rounded square in the accent with a ring and a play
// triangle. Shown where the seller has no logo.
Item {
    id: mark
    property real size: 112
    width: size
    height: size
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: mark.size * 0.26
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.lighter(Theme.accent, 1.25) }
            GradientStop { position: 1; color: Qt.darker(Theme.accent, 1.6) }
        }
    }
    Rectangle {
        anchors.centerIn: parent
        width: mark.size * 0.62
        height: width
        radius: width / 2
        color: "transparent"
        border.width: Math.max(2, mark.size * 0.07)
        border.color: "#F4EFFA"
    }
    KitIcon {
        anchors.centerIn: parent
        name: "play_arrow"
        size: mark.size * 0.42
        color: "#F4EFFA"
    }
}
