import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The item options dialog (LibraryOptionsDialog decides): icon badge, name and "Options",
// then one full-width row per button; the focused one is ringed.
Item {
    id: root
    required property QtObject viewModel
    readonly property QtObject dialog: viewModel

    Rectangle { anchors.fill: parent; color: "#8A000000" }

    Rectangle {
        id: card
        objectName: "libraryOptionsCard"
        anchors.centerIn: parent
        width: Math.min(420, root.width - 48)
        height: column.implicitHeight + 40
        radius: 20
        color: Theme.card
        border.width: 1
        border.color: Theme.hairline
        Accessible.role: Accessible.Dialog
        Accessible.name: root.dialog ? root.dialog.title : ""

        Column {
            id: column
            x: 20
            y: 20
            width: parent.width - 40
            spacing: 0

            Row {
                width: parent.width
                spacing: 14
                TovraIconBadge {
                    size: 48
                    icon: root.dialog ? root.dialog.headerIcon : ""
                    tone: root.dialog ? root.dialog.headerTone : "danger"
                }
                Column {
                    width: parent.width - 62
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 3
                    TovraText {
                        width: parent.width
                        role: "title"
                        font.pixelSize: 17
                        font.weight: Font.Bold
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        text: root.dialog ? root.dialog.title : ""
                    }
                    TovraText {
                        width: parent.width
                        role: "label"
                        font.pixelSize: 12
                        color: Theme.textMuted
                        text: root.dialog ? root.dialog.subtitle : ""
                    }
                }
            }
            Item { width: 1; height: 18 }
            Column {
                width: parent.width
                spacing: 8
                Repeater {
                    model: root.dialog ? root.dialog.buttons : []
                    TovraFocusFrame {
                        id: frame
                        objectName: modelData.id
                        width: parent.width
                        height: 52
                        radius: 12
                        focused: root.dialog !== null && root.dialog.focusId === modelData.id
                        color: modelData.colour !== "" ? modelData.colour : Theme.accent
                        Rectangle {
                            anchors.fill: parent
                            radius: 12
                            color: frame.focused ? Theme.raised : "#14FFFFFF"
                            Row {
                                anchors.verticalCenter: parent.verticalCenter
                                anchors.left: parent.left
                                anchors.leftMargin: 16
                                spacing: 12
                                KitIcon {
                                    name: modelData.icon
                                    size: 22
                                    color: modelData.colour !== "" ? modelData.colour : Theme.textStrong
                                }
                                TovraText {
                                    anchors.verticalCenter: parent.verticalCenter
                                    role: "label"
                                    font.pixelSize: 15
                                    font.weight: Font.DemiBold
                                    color: modelData.colour !== "" ? modelData.colour : Theme.textStrong
                                    text: modelData.label
                                }
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: if (root.dialog) root.dialog.press(modelData.id)
                            }
                        }
                    }
                }
            }
        }
    }
}
