import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "HomeV2Paint.js" as Paint

// The classic programme-guide (or catch-up) banner: a pill button with icon, label and,
// unless paired and compact, a chevron.
Rectangle {
    id: banner
    property int controlId: 10
    property bool focused: false
    property bool compact: false
    property bool paired: false
    property string icon: ""
    property string label: ""
    property color accent: Theme.accent
    signal tapped(int id)
    readonly property bool tight: paired && compact

    objectName: "homeV2.node." + controlId
    height: compact ? 46 : 52
    radius: height / 2
    gradient: Gradient {
        GradientStop { position: 0; color: banner.focused ? "#2A2138" : "#1E1729" }
        GradientStop { position: 1; color: banner.focused ? "#1A1324" : "#140F1C" }
    }
    border.width: focused ? 2 : 1
    border.color: focused ? accent : Qt.rgba(1, 1, 1, 0.07)
    Accessible.role: Accessible.Button
    Accessible.name: label

    Row {
        id: row
        anchors.centerIn: parent
        spacing: banner.tight ? 6 : 10
        readonly property real room: banner.width - 2 * (banner.tight ? 10 : banner.compact ? 14 : 18)
        scale: implicitWidth > room && implicitWidth > 0 ? Math.max(0.05, room / implicitWidth) : 1
        KitIcon { anchors.verticalCenter: parent.verticalCenter; name: banner.icon; size: 20; color: banner.focused ? banner.accent : Qt.rgba(1, 1, 1, 0.85) }
        TovraText {
            anchors.verticalCenter: parent.verticalCenter
            text: banner.label
            font.pixelSize: banner.compact ? 13 : 14.5
            font.weight: Font.Bold
            color: "#FFFFFF"
        }
        KitIcon {
            visible: !banner.tight
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron_right"
            mirrorInRtl: true
            size: 18
            color: banner.focused ? banner.accent : Qt.rgba(1, 1, 1, 0.45)
        }
    }
    MouseArea { anchors.fill: parent; onClicked: banner.tapped(banner.controlId) }
}
