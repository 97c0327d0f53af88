import QtQuick
import Ombrix.Kit
import "KitColors.js" as KitColors

// The settings screen's backdrop: the base colour and, except on low-tier devices, a faint
// glow of the tint colour spreading down from the top edge.
Rectangle {
    id: root
    property color tint: Theme.accent
    default property alias content: holder.data

    color: "#0B0812"
    clip: true

    KitGradientRect {
        objectName: "ambientGlow"
        visible: !Motion.lowTier
        x: 0
        y: -180
        width: root.width
        height: 360
        radial: true
        centerX: 0.5
        centerY: 0
        radialRadius: 0.9
        colors: [KitColors.alpha(root.tint, 0.1), KitColors.alpha(root.tint, 0)]
    }
    Item {
        id: holder
        anchors.fill: parent
    }
}
