import QtQuick

// Controls with a text for the ink check's own test: `which` names the case drawn. A text's
// letters are moved off its box by its paddings (`dx`, `dy`), as a font with other metrics
// would draw them, while the box itself stays where the layout put it.
Rectangle {
    id: root
    property string which
    property string text: "Default"
    property real dx: 0
    property real dy: 0
    property int px: 16
    width: 480
    height: 240
    color: "#0b0812"

    component Label: Text {
        text: root.text
        color: "white"
        font.pixelSize: root.px
        topPadding: Math.max(0, root.dy)
        bottomPadding: Math.max(0, -root.dy)
        leftPadding: Math.max(0, root.dx)
        rightPadding: Math.max(0, -root.dx)
    }

    // A pill sized to its text.
    Rectangle {
        visible: root.which === "pill"
        x: 40; y: 40
        width: pillLabel.width + 24; height: 34; radius: 17
        color: "#332a45"; border.color: "#a855f7"; border.width: 1
        Label { id: pillLabel; anchors.centerIn: parent }
    }
    // A button whose label is its only text, centred both ways.
    Rectangle {
        visible: root.which === "button"
        x: 40; y: 40
        width: 200; height: Math.max(44, 2 * root.px); radius: 8
        color: "#332a45"
        Label { anchors.centerIn: parent }
    }
    // A row without a box of its own that takes taps: its label and its tick share its line.
    Item {
        visible: root.which === "row"
        x: 40; y: 40
        width: 300; height: 40
        Label { anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter } }
        Text {
            anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
            text: "✓"; color: "white"; font.pixelSize: 16
        }
        MouseArea { anchors.fill: parent }
    }
    // A tile with a title over a subtitle: two lines, so neither is asked to be at the middle.
    Rectangle {
        visible: root.which === "tile"
        x: 40; y: 40
        width: 300; height: 72; radius: 12
        color: "#191321"
        Column {
            anchors { left: parent.left; leftMargin: 14; verticalCenter: parent.verticalCenter }
            Label {}
            Text { text: "Press OK to open"; color: "#978ca8"; font.pixelSize: 12 }
        }
    }
    // A heading at the top of a panel, not at its middle.
    Rectangle {
        visible: root.which === "panel"
        x: 40; y: 20
        width: 300; height: 200; radius: 12
        color: "#191321"
        Label { anchors { left: parent.left; top: parent.top; margins: 14 } }
    }
    // A label its clip cuts: only part of its letters show.
    Rectangle {
        visible: root.which === "clipped"
        x: 40; y: 40
        width: 60; height: 30
        color: "#191321"
        clip: true
        Label { anchors.left: parent.left; anchors.verticalCenter: parent.verticalCenter; text: "A long clipped label" }
    }
    // An icon drawn with the icon font.
    Rectangle {
        visible: root.which === "icon"
        x: 40; y: 40
        width: 44; height: 44; radius: 22
        color: "#332a45"
        Label { anchors.centerIn: parent; text: "search"; font.family: "Material Icons" }
    }
}
