import QtQuick
import "BrowserColors.js" as C

// A channel's square logo: the picture from the logo cache, or the name's first letter on a
// card-coloured square while there is none (also while loading fails).
Rectangle {
    id: logo
    property string source: ""
    property string initial: "?"
    property real size: 38
    property int memPx: 192
    width: size
    height: size
    radius: size * 0.18
    color: C.card
    clip: true

    Text {
        anchors.centerIn: parent
        visible: logo.source === "" || image.status === Image.Error
        text: logo.initial
        color: Qt.rgba(1, 1, 1, 0.54)
        font.pixelSize: logo.size * 0.38
        font.bold: true
    }
    Image {
        id: image
        anchors.fill: parent
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        visible: status === Image.Ready
        sourceSize.width: logo.memPx
        sourceSize.height: logo.memPx
        source: logo.source
    }
}
