import QtQuick
import "qrc:/ui/kit/qml"
import "BrowserColors.js" as C

// The poster slot of a parental-locked title.
TovraFocusable {
    id: cell
    property string text: ""
    radius: 12
    focusedScale: 1.07
    Rectangle {
        anchors.fill: parent
        color: C.card
        radius: 12
        Column {
            anchors.centerIn: parent
            width: parent.width - 16
            spacing: 6
            KitIcon { anchors.horizontalCenter: parent.horizontalCenter; name: "lock"; size: 26; color: C.dim }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: cell.text
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: C.muted
                font.pixelSize: 10
            }
        }
    }
}
