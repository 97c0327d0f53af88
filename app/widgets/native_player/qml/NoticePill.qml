import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// A short notice over the picture: white semibold text on a dark translucent badge, announced
// as a live region.
Rectangle {
    id: pill
    property string text
    width: label.implicitWidth + 32
    height: label.implicitHeight + 16
    radius: 20
    color: "#8c000000"
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text
    Text {
        id: label
        anchors.centerIn: parent
        text: pill.text
        color: "white"
        font.pixelSize: 13
        font.weight: Font.DemiBold
    }
}
