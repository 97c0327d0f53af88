import QtQuick
import "BrowserColors.js" as C

// A poster slot whose row is not loaded yet.
Rectangle {
    property bool focused: false
    radius: 10
    color: C.card
    border.width: focused ? 2 : 1
    border.color: focused ? C.accent : C.raised
}
