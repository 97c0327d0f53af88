import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "HomeV2Paint.js" as Paint

// One tile of the resume rail: the poster or logo through the image cache (the generated art
// without one, or when it fails), the shade, the play badge when focused, the progress bar,
// then the title and the second line.
Item {
    id: tile
    required property var item      // id, title, subtitle, progress, kind, art, decodeWidth, initial, hue
    required property int index
    property real artHeight: 150
    property real u: 1              // strength of focus effects and design lengths
    property real titleSize: Math.max(21 * u, 12)
    property real subSize: Math.max(17.5 * u, 11)
    property real inset: 14 * u
    property int focusId: 0
    property color accent: Theme.accent
    property bool released: false
    signal tapped(int id)
    readonly property bool focused: focusId === item.id
    readonly property bool live: item.kind === "live"
    readonly property bool hasArt: item.art !== "" && !released

    objectName: "homeV2.node." + item.id
    Accessible.role: Accessible.Button
    Accessible.name: item.title

    Rectangle {
        visible: tile.focused
        x: -Math.max(2.5, 3.5 * tile.u)
        y: x
        width: tile.width - 2 * x
        height: tile.artHeight - 2 * x
        radius: 10 * tile.u - x
        color: Paint.alpha(tile.accent, 0.26)
    }
    Rectangle {
        id: artBox
        width: tile.width
        height: tile.artHeight
        radius: 10 * tile.u
        color: "#191321"
        clip: true
        HomeNoArt {
            anchors.fill: parent
            visible: !tile.hasArt || picture.status === Image.Error
            initial: tile.item.initial
            hue: tile.item.hue
            live: tile.live
            size: tile.artHeight
        }
        Image {
            id: picture
            objectName: "homeV2.art." + tile.index
            anchors.fill: parent
            anchors.margins: tile.live ? 0.16 * tile.artHeight : 0
            visible: status === Image.Ready
            source: tile.hasArt ? tile.item.art : ""
            sourceSize.width: tile.item.decodeWidth
            asynchronous: true
            fillMode: tile.live ? Image.PreserveAspectFit : Image.PreserveAspectCrop
            Accessible.ignored: true
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.height * 0.45
            gradient: Gradient {
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.45) }
            }
        }
        Rectangle {
            objectName: "homeV2.play." + tile.index
            visible: tile.focused && !tile.live
            anchors.centerIn: parent
            width: Math.max(0.3 * tile.artHeight, 30)
            height: width
            radius: width / 2
            color: Qt.rgba(0, 0, 0, 0.52)
            border.width: 1.5
            border.color: Qt.rgba(1, 1, 1, 0.55)
            KitIcon { anchors.centerIn: parent; name: "play_arrow"; size: parent.width * 0.7; color: "#FFFFFF" }
        }
        HomeProgressBar {
            objectName: "homeV2.progress." + tile.index
            visible: tile.item.progress > 0
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: 7 * tile.u
            anchors.rightMargin: 7 * tile.u
            anchors.bottomMargin: 3 * tile.u
            height: Math.max(6 * tile.u, 3)
            fraction: Math.min(1, Math.max(0, tile.item.progress))
            fill: tile.accent
        }
    }
    Rectangle {
        width: artBox.width
        height: artBox.height
        radius: artBox.radius
        color: "transparent"
        border.width: tile.focused ? Math.max(3 * tile.u, 2.5) : Math.max(tile.u, 1)
        border.color: tile.focused ? Paint.ring(tile.accent) : Qt.rgba(1, 1, 1, 0.14)
    }
    Column {
        anchors.top: artBox.bottom
        anchors.topMargin: 14 * tile.u
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: tile.inset
        spacing: 7 * tile.u
        TovraText {
            width: parent.width
            text: tile.item.title
            font.family: Theme.textFamily
            font.weight: tile.focused ? Font.DemiBold : Font.Medium
            font.pixelSize: tile.titleSize
            heightFactor: 1.25
            color: "#FFFFFF"
            elide: Text.ElideRight
        }
        TovraText {
            width: parent.width
            text: tile.item.subtitle
            font.family: Theme.textFamily
            font.pixelSize: tile.subSize
            heightFactor: 1.25
            color: tile.focused ? "#D2CADF" : "#B3A9C4"
            elide: Text.ElideRight
        }
    }
    MouseArea {
        width: tile.width
        height: tile.artHeight
        onClicked: tile.tapped(tile.item.id)
    }
}
