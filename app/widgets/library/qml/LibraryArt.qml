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
    readonly property bool failed: image.status === Image.Error || (tile.art || "") === ""

    Rectangle {
        visible: art.failed && !art.badge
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
        visible: art.failed && art.badge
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
