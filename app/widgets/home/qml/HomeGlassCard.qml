import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "HomeV2Paint.js" as Paint

// A section card of the classic home: a folder tab when focused, a dark glass body with
// hairline stripes, the icon at the end edge, the title, the count line and the "updated"
// label; a progress line while its section loads.
Item {
    id: card
    required property var entry        // id, title, second, updated, icon, state, disabled
    property real cardHeight: 196
    property bool compact: false
    property bool focused: false
    property color accent: Theme.accent
    signal tapped(int id)
    readonly property bool disabled: entry.disabled === true
    readonly property color tabColour: disabled ? Qt.rgba(1, 1, 1, 0.24) : accent
    readonly property int dur: (Motion.level, Motion.d(160))

    objectName: "homeV2.node." + entry.id
    height: cardHeight + 14
    Accessible.role: Accessible.Button
    Accessible.name: entry.title

    Rectangle {
        visible: card.focused
        x: 20
        y: 2
        width: 58
        height: 22
        radius: 8
        color: card.tabColour
    }
    Rectangle {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: card.cardHeight
        radius: 20
        clip: true
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { position: 0; color: card.focused ? "#2A2138" : "#1E1729" }
            GradientStop { position: 1; color: card.focused ? "#16101F" : "#110C18" }
        }
        border.width: card.focused ? 2 : 1
        border.color: card.focused ? card.tabColour : Qt.rgba(1, 1, 1, 0.07)
        Row {
            visible: Motion.enableAnimations
            anchors.fill: parent
            spacing: 9
            Repeater {
                model: Math.max(0, Math.ceil(body.width / 10))
                Rectangle { width: 1; height: body.height; color: Qt.rgba(1, 1, 1, 0.018) }
            }
        }
        Rectangle {
            visible: card.focused && !card.disabled
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: parent.height / 2
            gradient: Gradient {
                GradientStop { position: 0; color: Paint.alpha(card.accent, 0.10) }
                GradientStop { position: 1; color: "transparent" }
            }
        }
        KitIcon {
            anchors.verticalCenter: parent.verticalCenter
            anchors.right: parent.right
            anchors.rightMargin: -2
            name: card.entry.icon
            size: Math.min(88, Math.max(48, 0.4 * card.cardHeight))
            color: card.disabled ? Qt.rgba(1, 1, 1, 0.24) : card.focused ? card.accent : Qt.rgba(1, 1, 1, 0.88)
        }
        TovraText {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: card.compact ? 12 : 18
            text: card.entry.title
            font.pixelSize: card.compact ? 17 : 22
            font.weight: Font.Bold
            color: card.disabled ? Qt.rgba(1, 1, 1, 0.45) : "#FFFFFF"
            elide: Text.ElideRight
        }
        Column {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: card.compact ? 12 : 18
            spacing: 4
            TovraText {
                width: parent.width
                text: card.entry.second
                font.pixelSize: card.compact ? 12.5 : 14
                font.weight: Font.DemiBold
                color: card.disabled ? Qt.rgba(1, 1, 1, 0.40) : Qt.rgba(1, 1, 1, 0.92)
                elide: Text.ElideRight
            }
            Row {
                visible: card.entry.updated !== undefined && card.entry.updated !== null
                spacing: 4
                KitIcon { name: "sync"; size: 11; color: Qt.rgba(1, 1, 1, 0.5) }
                TovraText { text: card.entry.updated || ""; font.pixelSize: 11; color: Qt.rgba(1, 1, 1, 0.5) }
            }
        }
        Rectangle {
            visible: card.entry.state === 1
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 3
            color: Qt.rgba(1, 1, 1, 0.06)
            Rectangle { width: parent.width * 0.35; height: parent.height; color: card.accent }
        }
    }
    MouseArea { anchors.fill: parent; onClicked: card.tapped(card.entry.id) }
}
