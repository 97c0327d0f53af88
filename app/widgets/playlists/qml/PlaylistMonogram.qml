import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "PlaylistsColors.js" as C

// The round badge of a playlist: its initial, or an icon (a server icon when the name gives
// no initial). Highlighted for the playlist in use.
Item {
    id: root
    property string initial: ""
    property string icon: ""
    property real size: 44
    property bool highlight: false

    width: size
    height: size

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        gradient: Gradient {
            GradientStop { position: 0; color: root.highlight ? C.warm(Theme.accent, 0.34, 0.2) : "#261D33" }
            GradientStop { position: 1; color: root.highlight ? C.warm(Theme.accent, 0.45, 0.11) : "#221A2E" }
        }
        border.width: root.highlight ? 1.5 : 1
        border.color: root.highlight ? C.alpha(Theme.accent, 0.7) : C.alpha("#FFFFFF", 0.14)
    }
    Text {
        anchors.centerIn: parent
        visible: root.icon === "" && root.initial !== ""
        text: root.initial
        font.family: Theme.textFamily
        font.weight: 700
        font.pixelSize: root.size * 0.42
        color: root.highlight ? C.peach(Theme.accent) : "#FFFFFF"
    }
    KitIcon {
        anchors.centerIn: parent
        visible: root.icon !== "" || root.initial === ""
        name: root.icon !== "" ? root.icon : "dns"
        size: root.size * 0.46
        color: root.highlight ? C.peach(Theme.accent) : "#FFFFFF"
    }
}
