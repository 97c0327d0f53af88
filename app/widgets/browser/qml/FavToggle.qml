import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "BrowserColors.js" as C

// The preview panel's heart button.
Rectangle {
    id: toggle
    property bool favorite: false
    property bool focused: false
    signal toggled()
    width: 38
    height: 38
    radius: 8
    color: favorite ? Qt.rgba(0.898, 0.282, 0.302, 0.125) : C.card
    border.width: focused ? 2 : 1
    border.color: focused ? "#FFFFFF" : favorite ? C.fav : C.border
    Behavior on color { enabled: Motion.enableAnimations; ColorAnimation { duration: 150 } }
    KitIcon {
        anchors.centerIn: parent
        name: toggle.favorite ? "favorite" : "favorite_border"
        size: 16
        color: toggle.favorite ? C.fav : C.muted
    }
    TapHandler { onTapped: toggle.toggled() }
}
