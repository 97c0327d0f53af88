import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "BrowserColors.js" as C

// One category row: 44 high with 1 below it (pitch 45).
Item {
    id: row
    property string label: ""
    property bool selected: false
    property bool focused: false
    property bool locked: false
    height: 45

    Rectangle {
        id: fill
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 44
        radius: 12
        color: row.focused ? C.accent : row.selected ? Qt.rgba(0.545, 0.361, 0.965, 0.10) : "transparent"
        Rectangle {
            visible: row.focused
            anchors.fill: parent
            anchors.margins: -3
            radius: 15
            z: -1
            color: "transparent"
            border.width: 3
            border.color: Qt.rgba(0.545, 0.361, 0.965, 0.4)
        }
        Row {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Text {
                id: text
                width: Math.min(implicitWidth, parent.width - (lock.visible ? lock.width + 6 : 0))
                text: row.label
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 13
                font.weight: row.focused || row.selected ? Font.DemiBold : Font.Normal
                color: row.focused ? "#0A0710" : row.selected ? C.accentSoft : C.light
            }
            KitIcon {
                id: lock
                visible: row.locked
                name: "lock"
                size: 13
                opacity: 0.8
                color: text.color
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
