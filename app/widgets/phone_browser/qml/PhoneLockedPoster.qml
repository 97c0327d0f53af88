import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// A title the parental lock hides: the whole cell is one dark box with a lock and the
// locked text; a tap asks for the PIN through the opener.
PhoneTapArea {
    id: locked
    property string text: ""
    label: text
    radius: 12
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: locked.focused ? "#241C30" : "#191321"
        Column {
            anchors.centerIn: parent
            width: parent.width - 16
            spacing: 6
            KitIcon { anchors.horizontalCenter: parent.horizontalCenter; name: "lock"; size: 24; color: "#B3A9C4" }
            TovraText {
                width: parent.width
                role: "body"
                text: locked.text
                font.pixelSize: Math.round(10.5)
                font.weight: Font.Medium
                color: "#B3A9C4"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
    }
}
