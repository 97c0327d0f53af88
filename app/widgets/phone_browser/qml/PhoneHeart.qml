import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The favourite toggle: a 48 × 48 touch target with a 22 px heart, red and filled when
// `favourite`, a grey outline otherwise.
PhoneTapArea {
    id: heart
    property bool favourite: false
    width: 48
    height: 48
    radius: 24
    KitIcon {
        anchors.centerIn: parent
        size: 22
        name: heart.favourite ? "favorite" : "favorite_border"
        color: heart.favourite ? "#FF5A5F" : "#B3A9C4"
    }
}
