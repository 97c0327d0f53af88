import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// A quality badge ("4K", "FHD", "HD", "RAW").
Rectangle {
    id: badge
    property string text: ""
    implicitWidth: label.implicitWidth + 10
    implicitHeight: label.implicitHeight + 4
    radius: 6
    color: Qt.rgba(1, 1, 1, 0.09)
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.16)
    TovraText {
        id: label
        anchors.centerIn: parent
        role: "body"
        text: badge.text
        font.pixelSize: Math.round(10.5)
        font.weight: Font.Bold
        font.letterSpacing: 0.4
        color: "#FFFFFF"
    }
}
