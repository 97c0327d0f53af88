import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// A section tile of the TV home: icon, title, subtitle and the item count, or a spinner while
// its section loads. Drawn focused when the home's focus id is its own.
Rectangle {
    id: tile
    required property var model   // id, title, subtitle, icon, count, state, available, unavailable
    property int focusId: 0
    property real u: 1
    signal tapped(int id)
    readonly property bool focused: focusId === model.id

    objectName: "homeV2.node." + model.id
    radius: 28 * u
    opacity: model.available && !model.unavailable ? 1 : 0.45
    color: focused ? Qt.tint("#221A2E", Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.22)) : "#191321"
    border.width: focused ? Math.max(4 * u, 2) : Math.max(1.5 * u, 1)
    border.color: focused ? Qt.lighter(Theme.accent, 1.3) : "#261D33"
    scale: focused && Motion.full ? 1.03 : 1
    Behavior on scale { NumberAnimation { duration: (Motion.level, Motion.d(140)) } }
    Accessible.role: Accessible.Button
    Accessible.name: model.title

    Rectangle {
        id: badge
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 28 * tile.u
        width: 76 * tile.u
        height: width
        radius: width * 0.3
        color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, tile.focused ? 0.42 : 0.22)
        KitIcon {
            anchors.centerIn: parent
            name: tile.model.icon
            size: Math.max(42 * tile.u, 20)
            color: "#F4EFFA"
        }
    }
    TovraText {
        objectName: "tileCount"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 28 * tile.u
        visible: tile.model.state !== 1 && tile.model.count !== ""
        text: tile.model.count
        font.family: Theme.displayFamily
        font.pixelSize: Math.max(44 * tile.u, 18)
        font.weight: Font.Bold
        color: tile.focused ? "#FFFFFF" : "#D2CADF"
        horizontalAlignment: Text.AlignRight
    }
    BusyIndicatorRing {
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 32 * tile.u
        visible: tile.model.state === 1
        size: 36 * tile.u
    }
    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 28 * tile.u
        spacing: 6 * tile.u
        TovraText {
            width: parent.width
            text: tile.model.title
            font.pixelSize: Math.max(36 * tile.u, 18)
            font.weight: Font.Bold
            color: "#F4EFFA"
            elide: Text.ElideRight
        }
        TovraText {
            width: parent.width
            text: tile.model.subtitle
            font.pixelSize: Math.max(22 * tile.u, 12)
            color: "#B3A9C4"
            elide: Text.ElideRight
        }
    }
    MouseArea { anchors.fill: parent; onClicked: tile.tapped(tile.model.id) }
}
