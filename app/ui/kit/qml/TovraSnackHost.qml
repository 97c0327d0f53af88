import QtQuick
import Ombrix.Kit

// The floating snack message of the process-wide messenger (Snack): at the bottom with 24 px
// margins, an icon in the accent and at most two lines of text.
Item {
    id: host
    anchors.fill: parent
    z: 1000

    Rectangle {
        objectName: "snack"
        visible: Snack.visible
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 24
        height: row.implicitHeight + 28
        color: "#221A2E"
        radius: 14
        border.width: 0.5
        border.color: "#261D33"
        Row {
            id: row
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 16
            spacing: 10
            KitIcon {
                name: Snack.icon
                size: 18
                color: Snack.accent
            }
            Text {
                width: row.width - 28
                text: Snack.message
                color: "#FFFFFF"
                font.pixelSize: 13
                font.weight: Font.Medium
                maximumLineCount: 2
                elide: Text.ElideRight
                wrapMode: Text.WordWrap
            }
        }
    }
}
