import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// One rail item or chip: focused (accent fill), committed (faint accent) or quiet.
Rectangle {
    id: row
    property var item: ({})
    property bool focused: false
    property bool committed: false
    signal tapped()
    radius: 8
    color: focused ? Theme.accent : committed ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.16) : "transparent"
    Row {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 6
        TovraText {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width - countText.width - 6)
            elide: Text.ElideRight
            font.pixelSize: 14
            font.weight: row.focused || row.committed ? Font.Bold : Font.Normal
            color: row.focused ? "#120B1C" : row.committed ? Theme.accent : "#C9C1D6"
            text: row.item.label || ""
        }
        Text {
            id: countText
            anchors.verticalCenter: parent.verticalCenter
            visible: row.item.showCount === true
            font.pixelSize: 11
            color: row.focused ? "#120B1C" : "#8E84A0"
            text: row.item.count !== undefined ? row.item.count : ""
        }
    }
    TapHandler { onTapped: row.tapped() }
}
