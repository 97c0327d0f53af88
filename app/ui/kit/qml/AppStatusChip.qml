import QtQuick
import Ombrix.Kit
import "KitColors.js" as KitColors

// The provider-account pill of screen headers (an AppStatusState): a 28 px pill with a dot
// and the status word in green or red; nothing for the kinds without a pill.
Rectangle {
    id: chip
    property QtObject status: null

    readonly property color tint: status ? status.colour : "transparent"
    visible: status !== null && status.pill
    implicitWidth: visible ? row.implicitWidth + 24 : 0
    implicitHeight: visible ? 28 : 0
    width: implicitWidth
    height: implicitHeight
    radius: 14
    color: KitColors.alpha(tint, 0.1)
    border.width: 1
    border.color: KitColors.alpha(tint, 0.28)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            color: chip.tint
        }
        TovraText {
            anchors.verticalCenter: parent.verticalCenter
            role: "label"
            text: chip.status ? chip.status.label : ""
            color: chip.tint
            font.pixelSize: 12
            font.weight: 600
            elide: Text.ElideRight
            maximumLineCount: 1
            width: Math.min(implicitWidth, 220)
        }
    }
}
