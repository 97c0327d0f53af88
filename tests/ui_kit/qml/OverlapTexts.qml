import QtQuick

// Texts placed for the overlap check's own test: each entry of `texts` is drawn in turn at
// (60 + dx, 60 + dy), so a later one stands over an earlier one.
Item {
    id: root
    property var texts: []
    width: 480
    height: 200

    Repeater {
        model: root.texts
        delegate: Text {
            required property var modelData
            x: 60 + modelData.dx
            y: 60 + modelData.dy
            text: modelData.text
            color: modelData.colour || "white"
            font.pixelSize: modelData.px || 32
            font.weight: modelData.bold ? Font.Bold : Font.Normal
        }
    }
}
