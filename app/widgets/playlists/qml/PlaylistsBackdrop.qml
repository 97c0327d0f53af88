import QtQuick
import Ombrix.Kit
import "PlaylistsColors.js" as C

// The background of the playlist screens: the dark base and a soft glow of the brand accent
// from the top start corner (mirrored in right-to-left layouts).
Rectangle {
    id: root
    default property alias content: holder.data
    color: "#0B0812"

    KitGradientRect {
        anchors.fill: parent
        radial: true
        centerX: root.LayoutMirroring.enabled ? 0.775 : 0.225
        centerY: -0.1
        radialRadius: 1.05
        colors: [C.alpha(Theme.accent, 0.14), C.alpha(Theme.accent, 0.05), "transparent"]
    }
    Item {
        id: holder
        anchors.fill: parent
    }
}
