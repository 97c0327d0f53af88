import QtQuick

// Lays its content out at 1280 logical pixels wide and scales it up to the window, so a
// television at 1920×1080 shows the 1280×720 layout larger rather than with more room.
Item {
    id: host
    default property alias content: canvas.data
    readonly property real factor: Math.max(1, width / 1280)
    readonly property alias canvas: canvas

    Item {
        id: canvas
        width: host.width / host.factor
        height: host.height / host.factor
        scale: host.factor
        transformOrigin: Item.TopLeft
    }
}
