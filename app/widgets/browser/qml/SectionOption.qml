import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "BrowserColors.js" as C

// One tile of the section picker.
Rectangle {
    id: tile
    property string icon: ""
    property string label: ""
    property bool highlighted: false
    property bool current: false
    signal chosen()
    radius: 10
    height: 96
    color: highlighted ? "#3A2D52" : C.raised
    border.width: highlighted ? 2 : 1
    border.color: highlighted ? C.accent : current ? Qt.rgba(0.545, 0.361, 0.965, 0.25) : C.border
    Behavior on color { enabled: Motion.enableAnimations; ColorAnimation { duration: 100 } }
    Rectangle {
        visible: tile.highlighted
        anchors.fill: parent
        anchors.margins: -4
        radius: 14
        z: -1
        color: "transparent"
        border.width: 4
        border.color: Qt.rgba(0.545, 0.361, 0.965, 0.25)
    }
    Column {
        anchors.centerIn: parent
        spacing: 7
        KitIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: tile.icon
            size: 26
            color: tile.highlighted || tile.current ? C.accent : C.muted
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: tile.label
            font.pixelSize: 12
            font.weight: tile.highlighted ? Font.DemiBold : Font.Normal
            color: tile.highlighted ? "#FFFFFF" : tile.current ? C.accent : C.muted
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: tile.current
            width: 5
            height: 5
            radius: 2.5
            color: C.accent
        }
    }
    TapHandler { onTapped: tile.chosen() }
}
