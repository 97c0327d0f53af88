import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// A tile's art: the cached image covering (posters) or fitted (logos) its box, the fallback
// letter while there is none or when it fails.
Item {
    id: art
    property var tile: ({})
    property bool cover: true
    property real decodeWidth: 400
    property real letterSize: 52
    property bool badge: false
    // Continue-watching cards: a play icon without art, a TV icon when it fails, no letters.
    property bool iconFallback: false
    readonly property bool failed: image.status === Image.Error || (tile.art || "") === ""

    Rectangle {
        visible: art.failed && !art.badge && !art.iconFallback
        anchors.fill: parent
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { position: 0; color: Qt.lighter(Theme.card, 1.45) }
            GradientStop { position: 1; color: Qt.darker(Theme.card, 1.2) }
        }
        TovraText {
            anchors.centerIn: parent
            role: "title"
            font.pixelSize: art.letterSize
            font.weight: Font.ExtraBold
            color: Qt.darker(Theme.textMuted, 1.35)
            text: art.tile.initial || "?"
        }
    }
    Rectangle {
        visible: art.failed && art.badge && !art.iconFallback
        anchors.centerIn: parent
        width: art.letterSize / 0.46
        height: width
        radius: width / 2
        color: Qt.lighter(Theme.card, 1.45)
        TovraText {
            anchors.centerIn: parent
            role: "title"
            font.pixelSize: art.letterSize
            font.weight: Font.ExtraBold
            color: Theme.textMuted
            text: art.tile.initial || "?"
        }
    }
    KitIcon {
        objectName: "art-fallback-icon"
        visible: art.failed && art.iconFallback
        anchors.centerIn: parent
        size: art.letterSize * 1.2
        color: Theme.textMuted
        name: (art.tile.art || "") === "" ? "play_circle_outline" : "tv"
    }
    Image {
        id: image
        anchors.fill: parent
        visible: !art.failed
        source: art.tile.art || ""
        asynchronous: true
        cache: false
        fillMode: art.cover ? Image.PreserveAspectCrop : Image.PreserveAspectFit
        sourceSize.width: art.decodeWidth
        clip: art.cover
        opacity: status === Image.Ready ? 1 : 0
        Behavior on opacity { enabled: Motion.full; NumberAnimation { duration: 150 } }
    }
}
