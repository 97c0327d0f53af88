import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/guide/qml"

// One channel row of the grid: the channel cell and the programme cells the view model drew
// for the window. It asks for its cells again only when its own focus, the window or now move.
Item {
    id: rowView
    required property QtObject vm
    property int rowIndex: 0
    property var row: ({})
    height: 52
    readonly property bool focusedRow: vm.zone === "grid" && vm.cursorRow === rowIndex
    readonly property int focusedProg: focusedRow ? vm.cursorProg : -1
    readonly property var cells: vm.cellsFor(rowIndex, vm.viewStart, vm.nowMs, focusedProg)

    Rectangle { anchors.fill: parent; color: Theme.accent; opacity: vm.flashRow === rowView.rowIndex ? 0.14 : 0 }

    // Channel cell.
    Rectangle {
        id: channelCell
        width: 148
        height: parent.height
        color: rowView.focusedRow ? "#1E1729" : "transparent"
        Rectangle { width: 3; height: parent.height; color: Theme.accent; visible: rowView.focusedRow }
        GuideLogo {
            id: logo
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            size: 30
            url: rowView.row.logo || ""
            initial: rowView.row.initial || "?"
        }
        TovraText {
            anchors.left: logo.right
            anchors.leftMargin: 8
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            maximumLineCount: 2
            wrapMode: Text.WordWrap
            elide: Text.ElideRight
            font.pixelSize: 13
            font.bold: rowView.focusedRow
            color: rowView.focusedRow ? "#FFFFFF" : "#C9C1D6"
            text: rowView.row.name || ""
        }
        Rectangle { anchors.right: parent.right; width: 1; height: parent.height; color: "#221A2E" }
        TapHandler { onTapped: rowView.vm.onChannelTap(rowView.rowIndex) }
    }

    Item {
        id: area
        x: 148
        width: parent.width - 148
        height: parent.height
        clip: true
        Text {
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            visible: rowView.cells.length === 0
            color: "#6E6380"
            font.pixelSize: 13
            text: rowView.vm.header.emptyRow || ""
        }
        Repeater {
            model: rowView.cells
            delegate: Rectangle {
                required property var modelData
                x: modelData.x
                y: 3
                width: modelData.w
                height: rowView.height - 6
                radius: 6
                color: modelData.focused ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.28)
                     : modelData.live ? "#2A2238" : "#191321"
                border.width: modelData.focused ? 2 : 1
                border.color: modelData.focused ? Theme.accent : "#261D33"
                Column {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 8
                    anchors.rightMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    visible: parent.width >= 28
                    Text {
                        width: parent.width
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 13
                        font.bold: modelData.focused
                        color: modelData.focused ? "#FFFFFF" : modelData.live ? "#F4EFFA" : modelData.past ? "#7D7390" : "#C9C1D6"
                        text: modelData.title
                    }
                    Text {
                        visible: parent.parent.width >= 84
                        font.pixelSize: 11
                        color: "#8E84A0"
                        text: modelData.time
                    }
                }
                Rectangle {
                    visible: modelData.live
                    anchors.bottom: parent.bottom
                    anchors.left: parent.left
                    anchors.bottomMargin: 1
                    anchors.leftMargin: 1
                    height: 3
                    width: (parent.width - 2) * Math.max(0.02, Math.min(1, modelData.progress))
                    color: Theme.accent
                }
                TapHandler { onTapped: rowView.vm.onCellTap(rowView.rowIndex, modelData.index) }
            }
        }
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: "#1C1526" }
    }
}
