import QtQuick
import Ombrix.Kit
import "KitColors.js" as KitColors

// A button of the kit's dialogs: a glow focus card (its model decides focus and presses)
// with a centred label of at most two lines.
GlowFocusCard {
    id: button
    property string label
    property color textColor: "#F4EFFA"
    property real hPad: 20
    radius: 12
    Item {
        implicitWidth: Math.min(labelText.implicitWidth, 220) + 2 * button.hPad
        implicitHeight: labelText.implicitHeight + 26
        TovraText {
            id: labelText
            anchors.centerIn: parent
            width: Math.min(implicitWidth, 220)
            role: "label"
            text: button.label
            color: button.textColor
            font.pixelSize: 14
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            maximumLineCount: 2
            elide: Text.ElideRight
            wrapMode: Text.WordWrap
        }
    }
    TapHandler { onTapped: button.card.tap() }
    Accessible.role: Accessible.Button
    Accessible.name: label
}
