import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// A channel's logo in a rounded square: the picture from the logo cache when it loads, the
// channel's initial otherwise.
Rectangle {
    id: logo
    property string url: ""
    property string initial: "?"
    property real size: 30
    width: size
    height: size
    radius: size * 0.18
    color: "#191321"
    clip: true

    Text {
        anchors.centerIn: parent
        visible: image.status !== Image.Ready
        text: logo.initial
        color: "#C9C1D6"
        font.pixelSize: logo.size * 0.42
        font.bold: true
    }
    Image {
        id: image
        anchors.fill: parent
        anchors.margins: 2
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        sourceSize.width: 128
        sourceSize.height: 128
        source: logo.url === "" ? "" : "image://cached/logo/" + encodeURIComponent(logo.url)
    }
}
