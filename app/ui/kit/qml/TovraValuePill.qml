import QtQuick
import Ombrix.Kit
import "KitColors.js" as KitColors

// A value in a pill: at most 200 px wide, tinted by its colour, an optional live dot, the
// text shrinking with an ellipsis.
Rectangle {
    id: pill
    property string text
    property color colour: Theme.accent
    property bool dot: false
    property bool leftToRight: false
    property bool monospace: false

    readonly property real maxWidth: 200
    implicitHeight: label.implicitHeight + 10
    implicitWidth: Math.min(maxWidth, row.implicitWidth + 20)
    width: implicitWidth
    height: implicitHeight
    radius: height / 2
    color: KitColors.alpha(colour, 0.12)
    border.width: 0.5
    border.color: KitColors.alpha(colour, 0.3)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Rectangle {
            visible: pill.dot
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            color: pill.colour
        }
        TovraText {
            id: label
            role: "label"
            text: pill.text
            color: pill.colour
            font.pixelSize: 13
            font.weight: 600
            font.family: pill.monospace ? "monospace" : Theme.textFamily
            heightFactor: 1.2
            elide: Text.ElideRight
            maximumLineCount: 1
            width: Math.min(implicitWidth, pill.maxWidth - 20 - (pill.dot ? 12 : 0))
            LayoutMirroring.enabled: pill.leftToRight ? false : pill.LayoutMirroring.enabled
        }
    }
}
