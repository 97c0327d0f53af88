import QtQuick
import "qrc:/widgets/native_player/qml"

// One subtitle block on a mid-grey picture, for looking at its shadows and where its lines sit.
Rectangle {
    id: host
    property bool box: false
    property var lines: [{ "text": "HIH", "rtl": false }]
    property real fontPx: 64
    color: "#808080"

    Media3SubtitleBlock {
        objectName: "block"
        anchors.centerIn: parent
        lines: host.lines
        colour: "white"
        box: host.box
        fontPx: host.fontPx
        maxWidth: 600
    }
}
