import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The Now and update chips of the guide header: a 36 px pill with an icon and a label.
Rectangle {
    id: chip
    property string icon: ""
    property string label: ""
    property bool focused: false
    property real maxWidth: 150
    property bool rtl: false
    signal tapped()
    height: 36
    radius: 18
    width: Math.min(maxWidth, row.implicitWidth + 24)
    color: focused ? "#2A2238" : "#191321"
    border.width: focused ? 2 : 1
    border.color: focused ? Theme.accent : "#261D33"
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        width: Math.min(implicitWidth, chip.width - 24)
        LayoutMirroring.enabled: chip.rtl
        KitIcon { name: chip.icon; size: 16; color: chip.focused ? Theme.accent : "#978CA8"; anchors.verticalCenter: parent.verticalCenter }
        TovraText {
            objectName: chip.objectName + "-label"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, chip.maxWidth - 46)
            elide: Text.ElideRight
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: chip.focused ? "#FFFFFF" : "#C9C1D6"
            text: chip.label
        }
    }
    TapHandler { onTapped: chip.tapped() }
}
