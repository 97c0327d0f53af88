import QtQuick
import Ombrix.Kit

// The back button of screen headers. With a `model` (TovraBackChipModel) it is a focus
// target that acts on OK and on a tap; without one it is only the decoration, and the
// screen passes `focused` and handles taps itself.
Item {
    id: root
    property bool focused: false
    property real size: 44
    // Absent: a circle.
    property var radius: undefined
    property QtObject model: null
    property string accessibleName: ""

    readonly property bool looksFocused: focused || (model !== null && model.focused)

    width: size
    height: size

    Rectangle {
        anchors.fill: parent
        radius: root.radius === undefined ? width / 2 : root.radius
        color: root.looksFocused ? Theme.raised : "#191321"
        border.width: root.looksFocused ? 2 : 1
        border.color: root.looksFocused ? Theme.kitAccent : Theme.hairline
    }
    KitIcon {
        anchors.centerIn: parent
        name: "arrow_back"
        size: root.size / 2
        color: Theme.textDim
        mirrorInRtl: true
    }
    TapHandler {
        enabled: root.model !== null
        onTapped: root.model.tap()
    }
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: if (root.model) root.model.tap()
}
