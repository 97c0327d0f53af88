import QtQuick
import Ombrix.Kit
import "BrowserColors.js" as C

// The large button of the empty-section and busy screens (320 wide).
Rectangle {
    id: button
    property string label: ""
    property bool primary: false
    property bool focused: false
    signal pressed()
    width: 320
    height: 52
    radius: 12
    color: primary ? C.accent : C.border
    border.width: 2.5
    border.color: focused ? "#FFFFFF" : "transparent"
    Behavior on border.color { enabled: Motion.enableAnimations; ColorAnimation { duration: 120 } }
    Text {
        anchors.centerIn: parent
        text: button.label
        color: button.primary ? "#000000" : "#FFFFFF"
        font.pixelSize: 15
        font.bold: true
    }
    TapHandler { onTapped: button.pressed() }
}
