import QtQuick
import "BrowserColors.js" as C

// A title's quality chip ("4K", "FHD", "HD", "RAW"); takes no room without one.
Rectangle {
    id: badge
    property string text: ""
    visible: text !== ""
    width: visible ? label.implicitWidth + 10 : 0
    height: visible ? 16 : 0
    radius: 4
    color: C.raised
    border.width: 0.5
    border.color: C.dim
    Text {
        id: label
        anchors.centerIn: parent
        text: badge.text
        color: C.light
        font.pixelSize: 9
        font.weight: Font.DemiBold
        font.letterSpacing: 0.5
    }
}
