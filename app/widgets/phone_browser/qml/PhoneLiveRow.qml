import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// A live channel as a list row or (`card`) a grid card: logo, up to two title lines, the
// category line (cards only), the programme, the quality badge; the trailing view (the
// heart) after the touch area. `row` is phone_cells::liveRowData.
Item {
    id: liveRow
    property var row: ({})
    property bool card: false
    property var group: null
    property string tapKey: ""
    property alias trailing: trailingSlot.data
    signal tapped()
    signal longPressed()
    readonly property bool focused: touch.focused

    Rectangle {
        anchors.fill: parent
        visible: liveRow.card
        radius: 16
        color: Qt.rgba(1, 1, 1, 0.05)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.07)
    }
    PhoneTapArea {
        id: touch
        anchors.left: parent.left
        anchors.right: trailingSlot.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        key: liveRow.tapKey
        group: liveRow.group
        label: liveRow.row.title || ""
        longPressEnabled: true
        radius: liveRow.card ? 16 : 14
        onTapped: liveRow.tapped()
        onLongPressed: liveRow.longPressed()

        Rectangle {
            anchors.fill: parent
            radius: touch.radius
            color: touch.focused ? Qt.rgba(1, 1, 1, 0.07) : "transparent"
        }
        Row {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: liveRow.card ? 12 : 8
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            PhoneLogo {
                id: logo
                anchors.verticalCenter: parent.verticalCenter
                size: liveRow.card ? 52 : 48
                source: liveRow.row.logo || ""
                initial: liveRow.row.initial || "?"
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - logo.width - parent.spacing - (badge.visible ? badge.width + parent.spacing : 0)
                TovraText {
                    width: parent.width
                    role: "body"
                    text: liveRow.row.title || ""
                    font.pixelSize: Math.round(14.5)
                    font.weight: Font.DemiBold
                    // Arabic and Hebrew glyphs reach past a 1.2 line: they keep the font's own
                    // line height, so the line under them moves down instead of being overlapped.
                    heightFactor: /[\u0590-\u08FF]/.test(text) ? 0 : 1.2
                    color: "#FFFFFF"
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                TovraText {
                    width: parent.width
                    visible: liveRow.card && (liveRow.row.category || "") !== ""
                    role: "body"
                    text: liveRow.row.category || ""
                    font.pixelSize: 12
                    heightFactor: 1.2
                    color: "#857B96"
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                TovraText {
                    width: parent.width
                    visible: (liveRow.row.programme || "") !== ""
                    role: "body"
                    text: liveRow.row.programme || ""
                    font.pixelSize: Math.round(12.5)
                    heightFactor: 1.2
                    color: "#B3A9C4"
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
            }
            PhoneQualityBadge {
                id: badge
                anchors.verticalCenter: parent.verticalCenter
                visible: (liveRow.row.quality || "") !== ""
                text: liveRow.row.quality || ""
            }
        }
    }
    Item {
        id: trailingSlot
        anchors.right: parent.right
        anchors.rightMargin: liveRow.card ? 4 : 0
        anchors.verticalCenter: parent.verticalCenter
        width: childrenRect.width
        height: childrenRect.height
    }
}
