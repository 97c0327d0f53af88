import QtQuick
import "qrc:/widgets/native_player/qml"

// One subtitle block on a mid-grey picture, for looking at its shadows.
Rectangle {
    id: host
    property bool box: false
    color: "#808080"

    Media3SubtitleBlock {
        anchors.centerIn: parent
        lines: [{ "text": "HIH", "rtl": false }]
        colour: "white"
        box: host.box
        fontPx: 64
        maxWidth: 600
    }
}
