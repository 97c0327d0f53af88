import QtQuick
import "qrc:/ui/kit/qml"
import "BrowserColors.js" as C

// One live or radio row: 60 high with 2 below it (pitch 62).
Item {
    id: row
    property string name: ""
    property string initial: "?"
    property string logo: ""
    property string programme: ""
    property string badge: ""
    property int number: 1
    property bool focused: false
    property bool previewing: false
    property int logoPx: 192
    height: 62

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 60
        radius: 10
        color: row.focused ? C.raised : row.previewing ? Qt.rgba(0.165, 0.129, 0.22, 0.45) : "transparent"
        border.width: row.focused ? 1.5 : 1
        border.color: row.focused ? C.accent : row.previewing ? Qt.rgba(0.545, 0.361, 0.965, 0.4) : "transparent"
        Rectangle {
            visible: row.focused
            anchors.fill: parent
            anchors.margins: -3
            radius: 13
            z: -1
            color: "transparent"
            border.width: 3
            border.color: Qt.rgba(0.545, 0.361, 0.965, 0.4)
        }
        ChLogo {
            id: logo
            anchors.left: parent.left
            anchors.leftMargin: 11
            anchors.verticalCenter: parent.verticalCenter
            size: 38
            source: row.logo
            initial: row.initial
            memPx: row.logoPx
        }
        Text {
            id: number
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            width: 22
            horizontalAlignment: Text.AlignRight
            text: row.number
            color: C.dim
            font.pixelSize: 10
            font.family: "monospace"
        }
        QualityBadge {
            id: badge
            anchors.right: number.left
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            text: row.badge
        }
        Column {
            anchors.left: logo.right
            anchors.leftMargin: 10
            anchors.right: badge.left
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            // Names and programmes start at the layout's start edge, whatever their script.
            Text {
                objectName: "chRowName"
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                text: row.name
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 13
                font.weight: row.focused ? Font.DemiBold : Font.Medium
                color: row.focused || row.previewing ? "#FFFFFF" : C.light
            }
            Text {
                objectName: "chRowProgramme"
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                visible: row.programme !== ""
                text: row.programme
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 11
                color: C.muted
            }
        }
    }
}
