import QtQuick

// Lays out its content at 1280×720 design pixels and scales it up to fill a larger window, so
// a 1920×1080 screen shows the same page larger rather than more empty space. Below the design
// size nothing is scaled (the page adapts its margins instead).
Item {
    id: root
    default property alias content: stage.data
    readonly property real unit: Math.max(1, Math.min(width / 1280, height / 720))

    Item {
        id: stage
        width: root.width / root.unit
        height: root.height / root.unit
        scale: root.unit
        transformOrigin: Item.TopLeft
    }
}
