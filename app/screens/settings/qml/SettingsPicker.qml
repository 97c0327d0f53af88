import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/settings/qml"

// A settings picker (SettingsPicker decides): the language chips in a wrapping row, or rows
// with a title and hint, a check mark on the selected one and a switch on the switch rows.
Item {
    id: root
    required property QtObject viewModel
    readonly property QtObject picker: viewModel

    Rectangle { anchors.fill: parent; color: "#9E000000" }

    Rectangle {
        anchors.centerIn: parent
        width: Math.min(root.picker.maxWidth, root.width - 48)
        height: Math.min(col.implicitHeight + 44, root.height - 48)
        radius: 20
        color: "#191321"
        border.width: 1
        border.color: Theme.hairline
        Accessible.role: Accessible.Dialog
        Accessible.name: root.picker.title

        Flickable {
            objectName: "order-picker-scroll"
            anchors.fill: parent
            anchors.margins: 22
            contentWidth: width
            contentHeight: col.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: col
                width: parent.width
                spacing: 14
                Row {
                    spacing: 12
                    KitIcon { anchors.verticalCenter: parent.verticalCenter; name: root.picker.icon; size: 24; color: Theme.accent }
                    TovraText {
                        anchors.verticalCenter: parent.verticalCenter
                        width: col.width - 40
                        role: "title"
                        text: root.picker.title
                        maximumLineCount: root.picker.titleLines
                        wrapMode: Text.WordWrap
                        elide: Text.ElideRight
                    }
                }
                Flow {
                    visible: root.picker.kind === "chips"
                    width: parent.width
                    spacing: 10
                    Repeater {
                        model: root.picker.kind === "chips" ? root.picker.items : []
                        GlowFocusCard {
                            id: chip
                            required property var modelData
                            required property int index
                            objectName: modelData.key
                            card: modelData.card
                            radius: 20
                            width: chipRow.implicitWidth + 28
                            height: 40
                            // Up and Down follow where the chips wrapped.
                            function report() { root.picker.setItemRect(chip.index, chip.x, chip.y, chip.width, chip.height) }
                            onXChanged: report()
                            onYChanged: report()
                            onWidthChanged: report()
                            Component.onCompleted: report()
                            Row {
                                id: chipRow
                                anchors.centerIn: parent
                                spacing: 6
                                KitIcon { visible: modelData.selected; name: "check"; size: 16; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
                                TovraText {
                                    anchors.verticalCenter: parent.verticalCenter
                                    role: "label"
                                    color: modelData.selected ? Theme.accent : Theme.textStrong
                                    text: modelData.label
                                }
                            }
                        }
                    }
                }
                Column {
                    visible: root.picker.kind === "rows"
                    width: parent.width
                    spacing: 10
                    Repeater {
                        model: root.picker.kind === "rows" ? root.picker.items : []
                        GlowFocusCard {
                            required property var modelData
                            objectName: modelData.key
                            card: modelData.card
                            radius: 14
                            width: parent.width
                            height: Math.max(52, texts.implicitHeight + 24)
                            Accessible.role: modelData.isSwitch ? Accessible.CheckBox : Accessible.Button
                            Accessible.checked: modelData.on
                            Accessible.name: modelData.label
                            Row {
                                id: lead
                                anchors.left: parent.left
                                anchors.leftMargin: 14
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 12
                                KitIcon {
                                    visible: modelData.icon !== ""
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: modelData.icon
                                    size: 20
                                    color: modelData.danger ? "#FF3B3B" : Theme.textStrong
                                }
                                Column {
                                    id: texts
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: col.width - 28 - (modelData.icon !== "" ? 32 : 0) - 56
                                    spacing: 2
                                    TovraText {
                                        width: parent.width
                                        role: "label"
                                        font.weight: 600
                                        color: modelData.selected ? Theme.accent : Theme.textStrong
                                        text: modelData.label
                                        wrapMode: Text.Wrap
                                    }
                                    TovraText {
                                        width: parent.width
                                        visible: modelData.hint !== ""
                                        role: "caption"
                                        color: Theme.textMuted
                                        text: modelData.hint
                                        wrapMode: Text.Wrap
                                    }
                                }
                            }
                            KitIcon {
                                visible: modelData.selected
                                anchors.right: parent.right
                                anchors.rightMargin: 14
                                anchors.verticalCenter: parent.verticalCenter
                                name: "check"
                                size: 20
                                color: Theme.accent
                            }
                            SwitchIndicator {
                                visible: modelData.isSwitch
                                anchors.right: parent.right
                                anchors.rightMargin: 14
                                anchors.verticalCenter: parent.verticalCenter
                                on: modelData.on
                            }
                        }
                    }
                }
            }
        }
    }
}
