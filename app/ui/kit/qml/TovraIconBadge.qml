import QtQuick
import Ombrix.Kit
import "KitColors.js" as KitColors

// The tinted icon square at the start of settings rows, info cards and dialog headers.
KitGradientRect {
    id: badge
    property string icon
    property string tone: "brand"
    property real size: 44
    property bool emphasised: false

    readonly property color toneColor: Kit.toneColour(tone, Theme.accent)

    width: size
    height: size
    radius: 13 * size / 44
    colors: [KitColors.alpha(toneColor, emphasised ? 0.4 : 0.28), KitColors.alpha(toneColor, emphasised ? 0.16 : 0.1)]
    borderWidth: 0.5
    borderColor: KitColors.alpha(toneColor, 0.35)

    KitIcon {
        anchors.centerIn: parent
        name: badge.icon
        size: badge.size * 0.5
        color: badge.toneColor
    }
}
