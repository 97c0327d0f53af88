import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The red LIVE badge with a white dot before its text.
Rectangle {
    id: pill
    property string text: "LIVE"
    width: row.implicitWidth + 20
    height: 26
    radius: height / 2
    color: "#e53935"
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Rectangle { width: 8; height: 8; radius: 4; color: "white"; anchors.verticalCenter: parent.verticalCenter }
        Text { text: pill.text; color: "white"; font.pixelSize: 13; font.bold: true }
    }
}
