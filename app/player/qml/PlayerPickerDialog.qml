import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The player's audio/subtitle and quality dialogs (PlayerPickerDialog decides): a title, then
// the rows with their section headers; the focused row glows, the current choice has a check.
Item {
    id: root
    required property QtObject viewModel
    readonly property QtObject dialog: viewModel

    Rectangle {
        anchors.fill: parent
        color: "#8A000000"
    }
    // A tap beside the dialog closes it; one on the dialog outside its rows does nothing.
    MouseArea { anchors.fill: parent; onClicked: if (root.dialog) root.dialog.dismiss() }

    Rectangle {
        objectName: "playerPickerDialog"
        anchors.centerIn: parent
        width: 320
        height: Math.min(column.implicitHeight + 32, root.height - 48)
        radius: 16
        color: "#ee15151c"
        Accessible.role: Accessible.Dialog
        Accessible.name: root.dialog ? root.dialog.title : ""
        MouseArea { anchors.fill: parent }

        Flickable {
            id: scroller
            anchors { fill: parent; margins: 16 }
            contentHeight: column.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // Keeps the focused row in view (the dialog may open on a row far down).
            function reveal(item) {
                const top = item.mapToItem(column, 0, 0).y
                if (top < contentY)
                    contentY = top
                else if (top + item.height > contentY + height)
                    contentY = Math.min(top + item.height - height, Math.max(0, contentHeight - height))
            }
            Column {
                id: column
                width: parent.width
                spacing: 4
                // Texts span the column, so they start at its start edge (the right in Arabic).
                TovraText {
                    objectName: "playerPickerTitle"
                    width: column.width
                    text: root.dialog ? root.dialog.title : ""
                    color: "white"; font.pixelSize: 20; font.bold: true
                    spaceBelow: 8
                }
                Repeater {
                    model: root.dialog ? root.dialog.rows : []
                    delegate: Column {
                        required property var modelData
                        required property int index
                        width: column.width
                        spacing: 2
                        TovraText {
                            objectName: "playerPickerHeader"
                            visible: modelData.header !== ""
                            width: parent.width
                            text: modelData.header
                            color: "#aaaaaa"; font.pixelSize: 13
                            spaceAbove: 6
                        }
                        Rectangle {
                            id: rowBox
                            width: parent.width
                            height: modelData.hint !== "" ? 52 : 40
                            radius: 8
                            readonly property bool focused: root.dialog && root.dialog.focusIndex === index
                            onFocusedChanged: if (focused) scroller.reveal(rowBox)
                            Component.onCompleted: if (focused) Qt.callLater(scroller.reveal, rowBox)
                            color: focused ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.35) : "transparent"
                            border.width: focused ? 2 : 0
                            border.color: Theme.accent
                            Column {
                                anchors { left: parent.left; leftMargin: 12; right: check.left; verticalCenter: parent.verticalCenter }
                                TovraText { text: modelData.label; color: "white"; font.pixelSize: 16; elide: Text.ElideRight; width: parent.width }
                                TovraText { visible: modelData.hint !== ""; text: modelData.hint; color: "#aaaaaa"; font.pixelSize: 12; width: parent.width }
                            }
                            TovraText {
                                id: check
                                anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                                text: modelData.selected ? "✓" : ""
                                color: "white"; font.pixelSize: 16
                            }
                            MouseArea { anchors.fill: parent; onClicked: root.dialog.choose(index) }
                        }
                    }
                }
            }
        }
    }
}
