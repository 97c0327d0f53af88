import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The active playlist's chip (id 22): a pill with caption and name, or a circle with a layers
// icon and the number of playlists. Plain logical pixels.
Rectangle {
    id: chip
    required property var model       // visible, name, count, mode, caption, label
    property bool focused: false
    signal tapped()
    readonly property bool pill: model.mode === "pill"

    objectName: "homeV2.node.22"
    height: 46
    width: pill ? Math.min(188, content.implicitWidth + 26) : 46
    radius: height / 2
    color: focused ? "#221A2E"
                   : pill ? Qt.tint("#191321", Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.14))
                          : Qt.rgba(0x19 / 255, 0x13 / 255, 0x21 / 255, 0.7)
    border.width: focused ? 2 : (pill ? 1.2 : 0.5)
    border.color: focused ? Theme.accent
                          : pill ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.65) : "#261D33"
    Accessible.role: Accessible.Button
    Accessible.name: (model.label || "") + ": " + (model.name || "")

    Row {
        id: content
        visible: chip.pill
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 9
        KitIcon { name: "layers"; size: 22; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
        Column {
            readonly property real maxWidth: 188 - 12 - 14 - 22 - 9
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1
            TovraText {
                objectName: "home-playlist-chip-caption"
                width: Math.min(implicitWidth, parent.maxWidth)
                text: (chip.model.caption || "").toUpperCase()
                font.pixelSize: 10
                font.weight: Font.ExtraBold
                font.letterSpacing: 0.9
                color: Theme.accent
                elide: Text.ElideRight
            }
            TovraText {
                objectName: "home-playlist-chip-name"
                width: Math.min(implicitWidth, parent.maxWidth)
                text: chip.model.name || ""
                font.pixelSize: 15
                font.weight: Font.Bold
                color: "#F4EFFA"
                elide: Text.ElideRight
            }
        }
    }
    KitIcon {
        objectName: "home-playlist-chip-icon"
        visible: !chip.pill
        anchors.centerIn: parent
        name: "layers"
        size: 20
        color: chip.focused ? Theme.accent : "#D2CADF"
    }
    Rectangle {
        objectName: "home-playlist-chip-count"
        visible: !chip.pill
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 6
        anchors.rightMargin: 6
        height: 14
        width: Math.max(14, countText.implicitWidth + 6)
        radius: 7
        color: Theme.accent
        border.width: 1.2
        border.color: "#0B0812"
        Text {
            id: countText
            anchors.centerIn: parent
            text: chip.model.count !== undefined ? String(chip.model.count) : ""
            font.pixelSize: 9
            font.weight: Font.ExtraBold
            color: "#12091F"
        }
    }
    MouseArea { anchors.fill: parent; onClicked: chip.tapped() }
}
