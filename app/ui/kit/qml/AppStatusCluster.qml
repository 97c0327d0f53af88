import QtQuick
import Ombrix.Kit

// The trailing end of a screen header: the status pill (when asked for) and the clock chip.
// On screens narrower than 520 it is an empty box of zero size.
Item {
    id: cluster
    property bool showStatus: false
    property QtObject status: null
    property bool use24h: false
    property QtObject clock: null

    readonly property bool fits: Kit.statusFits(Window.width)
    visible: fits
    implicitWidth: fits ? row.implicitWidth : 0
    implicitHeight: fits ? row.implicitHeight : 0
    width: implicitWidth
    height: implicitHeight

    Row {
        id: row
        spacing: 8
        AppStatusChip {
            anchors.verticalCenter: parent.verticalCenter
            status: cluster.showStatus ? cluster.status : null
        }
        AppClockChip {
            anchors.verticalCenter: parent.verticalCenter
            use24h: cluster.use24h
            clock: cluster.clock
        }
    }
}
