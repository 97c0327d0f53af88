import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The small poster of a search result; the initial when there is no picture.
Rectangle {
    id: thumb
    property var data_: ({})
    radius: 8
    color: Qt.rgba(1, 1, 1, 0.06)
    clip: true
    TovraText {
        anchors.centerIn: parent
        visible: (thumb.data_.thumb || "") === ""
        role: "title"
        text: thumb.data_.initial || "?"
        font.pixelSize: 22
        font.weight: Font.ExtraBold
        color: "#352A45"
    }
    Image {
        anchors.fill: parent
        visible: status === Image.Ready
        source: thumb.data_.thumb || ""
        asynchronous: true
        cache: false
        fillMode: Image.PreserveAspectCrop
        sourceSize.width: 96
    }
}
