import QtQuick
import Ombrix.Kit

// The page backdrop of the quick-pair and cloud-sync screens: the base colour with two soft
// accent circles, one above the top centre and one off the bottom-left corner.
Rectangle {
    id: root
    default property alias content: holder.data

    color: "#0B0812"
    clip: true

    KitGradientRect {
        width: 600
        height: 600
        x: (root.width - width) / 2
        y: -180
        radius: 300
        radial: true
        radialRadius: 0.75
        colors: ["#1AA855F7", "#00A855F7"]
    }
    KitGradientRect {
        width: 800
        height: 800
        x: -220
        y: root.height + 250 - height
        radius: 400
        radial: true
        radialRadius: 0.7
        colors: ["#1AA855F7", "#00A855F7"]
    }
    Item {
        id: holder
        anchors.fill: parent
    }
}
