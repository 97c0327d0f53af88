import QtQuick
import Ombrix.Kit
import "KitColors.js" as KitColors

// The confirmation dialog (TovraConfirmDialog decides): icon badge and title, body, the
// "removes" and "keeps" lists (side by side from 480 px), then Cancel and Confirm at the end.
Item {
    id: root
    required property QtObject viewModel
    readonly property QtObject dialog: viewModel
    readonly property color confirmColour: dialog ? dialog.confirmColour(Theme.accent) : Theme.accent

    Rectangle { anchors.fill: parent; color: "#B3000000" }

    Rectangle {
        id: surface
        objectName: "confirmSurface"
        anchors.centerIn: parent
        width: Math.min(560, root.width - 48)
        height: Math.min(content.implicitHeight + 22 + buttonRow.height + 44, root.height - 48)
        color: "#191321"
        radius: 20
        border.width: 0.5
        border.color: "#261D33"
        Accessible.role: Accessible.Dialog
        Accessible.name: root.dialog ? root.dialog.title : ""

        // Title, body and lists scroll when they are taller than the room left above the
        // buttons; the view model moves them on Up and Down.
        Flickable {
            id: scroll
            objectName: "confirmScroll"
            x: 22
            y: 22
            width: parent.width - 44
            height: Math.max(0, parent.height - 44 - 22 - buttonRow.height)
            contentWidth: width
            contentHeight: content.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            contentY: root.dialog ? root.dialog.scrollY : 0
            onContentYChanged: if (root.dialog && (moving || dragging)) root.dialog.scrollTo(contentY)
            onHeightChanged: scroll.report()
            onContentHeightChanged: scroll.report()
            Component.onCompleted: scroll.report()
            function report() {
                if (root.dialog) root.dialog.setScrollExtent(contentHeight, height)
            }

            Column {
                id: content
                width: scroll.width
                spacing: 0

                Row {
                    width: parent.width
                    spacing: 14
                    TovraIconBadge {
                        size: 48
                        icon: root.dialog ? root.dialog.icon : ""
                        tone: root.dialog ? root.dialog.tone : "brand"
                    }
                    TovraText {
                        width: parent.width - 62
                        anchors.verticalCenter: parent.verticalCenter
                        role: "title"
                        text: root.dialog ? root.dialog.title : ""
                        wrapMode: Text.WordWrap
                    }
                }
                Item { width: 1; height: 14; visible: body.visible }
                TovraText {
                    id: body
                    width: parent.width
                    visible: text !== ""
                    role: "body"
                    color: "#B3A9C4"
                    text: root.dialog ? root.dialog.body : ""
                    wrapMode: Text.WordWrap
                }
                Item { width: 1; height: 16; visible: lists.visible }
                Grid {
                    id: lists
                    objectName: "confirmLists"
                    readonly property bool both: root.dialog && root.dialog.removes.length > 0 && root.dialog.keeps.length > 0
                    readonly property bool sideBySide: both && content.width >= 480
                    visible: root.dialog && (root.dialog.removes.length > 0 || root.dialog.keeps.length > 0)
                    width: parent.width
                    columns: sideBySide ? 2 : 1
                    columnSpacing: 18
                    rowSpacing: 14
                    Repeater {
                        model: [
                            { items: root.dialog ? root.dialog.removes : [], header: "confirmRemovesHeader", colour: "#FF3B3B", dot: true },
                            { items: root.dialog ? root.dialog.keeps : [], header: "confirmKeepsHeader", colour: "#37D27A", dot: false }
                        ]
                        Column {
                            id: block
                            readonly property bool dots: modelData.dot
                            objectName: modelData.dot ? "removesBlock" : "keepsBlock"
                            visible: modelData.items.length > 0
                            width: lists.sideBySide ? (lists.width - 18) / 2 : lists.width
                            spacing: 8
                            TovraText {
                                role: "label"
                                font.pixelSize: 12
                                font.weight: Font.Bold
                                color: modelData.colour
                                text: root.dialog ? (modelData.dot ? root.dialog.removesHeader : root.dialog.keepsHeader) : ""
                            }
                            Repeater {
                                model: modelData.items
                                Row {
                                    spacing: 8
                                    Item {
                                        width: 16; height: 20
                                        Rectangle {
                                            visible: block.dots
                                            anchors.centerIn: parent
                                            width: 6; height: 6; radius: 3
                                            color: "#FF3B3B"
                                        }
                                        KitIcon {
                                            visible: !block.dots
                                            anchors.centerIn: parent
                                            name: "check"
                                            size: 16
                                            color: "#37D27A"
                                        }
                                    }
                                    TovraText {
                                        width: block.width - 24
                                        wrapMode: Text.WordWrap
                                        role: "body"
                                        font.pixelSize: 13
                                        heightFactor: 1.35
                                        text: modelData
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            objectName: "confirmScrollBar"
            visible: root.dialog !== null && root.dialog.scrollable
            x: parent.width - 12
            y: scroll.y + (scroll.contentHeight > 0 ? scroll.contentY / scroll.contentHeight * scroll.height : 0)
            width: 3
            height: scroll.contentHeight > 0 ? Math.max(16, scroll.height * scroll.height / scroll.contentHeight) : 0
            radius: 1.5
            color: "#352A45"
        }

        Row {
            id: buttonRow
            anchors.right: parent.right
            anchors.rightMargin: 22
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 22
            spacing: 12
            TovraDialogButton {
                objectName: "tovra-confirm-cancel"
                card: root.dialog ? root.dialog.cancelButton : null
                label: root.dialog ? root.dialog.cancelLabel : ""
                glowColor: Theme.accent
                backgroundColor: "#221A2E"
            }
            TovraDialogButton {
                objectName: "tovra-confirm-ok"
                card: root.dialog ? root.dialog.confirmButton : null
                label: root.dialog ? root.dialog.confirmLabel : ""
                glowColor: root.confirmColour
                textColor: root.confirmColour
                backgroundColor: KitColors.alpha(root.confirmColour, 0.15)
            }
        }
    }
}
