import QtQuick
import "qrc:/ui/kit/qml"

// The heart (or, for an unavailable favourite, the link-off glyph) on a dark disc.
Rectangle {
    id: disc
    property bool unavailable: false
    width: 24
    height: 24
    radius: 12
    color: "#B3000000"
    KitIcon {
        anchors.centerIn: parent
        size: 16
        name: disc.unavailable ? "link_off" : "favorite"
        color: disc.unavailable ? "#E2B93B" : "#FF3B3B"
    }
}
