import QtQuick

// The seller's logo when there is one (and it decodes), else the built-in mark.
Item {
    id: logo
    property string source: ""
    property real size: 64
    property real markSize: size
    property real radius: 14
    width: img.status === Image.Ready ? size : markSize
    height: width

    Image {
        id: img
        anchors.fill: parent
        visible: status === Image.Ready
        source: logo.source
        sourceSize.width: logo.size * 2
        fillMode: Image.PreserveAspectFit
        asynchronous: false
        smooth: true
    }
    HomeMark {
        anchors.centerIn: parent
        visible: img.status !== Image.Ready
        size: logo.markSize
    }
}
