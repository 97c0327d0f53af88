import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import Ombrix.PhoneBrowser

// A square channel logo on the dark card colour, fitted whole; the initial while there is no
// picture or when it fails.
Rectangle {
    id: logo
    property string source: ""
    property string initial: "?"
    property real size: 48
    width: size
    height: size
    radius: 0.22 * size
    color: "#191321"
    clip: true
    readonly property bool showInitial: source === "" || image.status === Image.Error

    TovraText {
        anchors.centerIn: parent
        visible: logo.showInitial
        role: "body"
        text: logo.initial
        font.pixelSize: 0.38 * logo.size
        font.weight: Font.Bold
        color: Qt.rgba(1, 1, 1, 0.54)
    }
    Image {
        id: image
        anchors.fill: parent
        anchors.margins: 0.08 * logo.size
        visible: logo.source !== "" && status === Image.Ready
        source: logo.source
        asynchronous: true
        cache: false
        fillMode: Image.PreserveAspectFit
        readonly property int px: PhoneRules.imageSizes().logoPx
        sourceSize.width: px
        sourceSize.height: px
    }
}
