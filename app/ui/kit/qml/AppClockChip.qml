import QtQuick
import Ombrix.Kit

// The clock chip of screen headers: a 32 px pill with a clock icon and the time.
Rectangle {
    id: chip
    property bool use24h: false
    property QtObject clock: null

    implicitWidth: row.implicitWidth + 24
    implicitHeight: 32
    width: implicitWidth
    height: implicitHeight
    radius: height / 2
    color: "#191321"
    border.width: 1
    border.color: Theme.hairline

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        KitIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "schedule"
            size: 14
            color: Theme.textMuted
        }
        AppClockText {
            objectName: "clockText"
            anchors.verticalCenter: parent.verticalCenter
            use24h: chip.use24h
            clock: chip.clock
        }
    }
}
