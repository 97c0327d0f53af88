import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The sort control of the library header: "Sort: …" after a swap icon.
Item {
    id: pill
    property string label
    property bool focused: false
    signal tapped()
    width: row.implicitWidth + 28

    TovraFocusFrame {
        anchors.fill: parent
        focused: pill.focused
        radius: height / 2
        ringWidth: 2
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: Theme.card
            Row {
                id: row
                anchors.centerIn: parent
                spacing: 8
                KitIcon { anchors.verticalCenter: parent.verticalCenter; name: "swap_vert"; size: 18; color: Theme.textMuted }
                TovraText {
                    anchors.verticalCenter: parent.verticalCenter
                    role: "label"
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    text: pill.label
                }
            }
        }
    }
    MouseArea { anchors.fill: parent; onClicked: pill.tapped() }
}
