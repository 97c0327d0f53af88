import QtQuick
import Ombrix.Kit
import "KitColors.js" as KitColors

// The one-line text prompt (TovraTextPromptDialog decides): the title, the field and
// Paste / Cancel / Done at the end of the row.
Item {
    id: root
    required property QtObject viewModel
    readonly property QtObject dialog: viewModel

    Rectangle { anchors.fill: parent; color: "#B3000000" }

    Rectangle {
        objectName: "promptSurface"
        anchors.centerIn: parent
        width: Math.min(560, root.width - 48)
        height: column.implicitHeight + 44
        color: "#191321"
        radius: 20
        border.width: 0.5
        border.color: "#261D33"
        Accessible.role: Accessible.Dialog
        Accessible.name: root.dialog ? root.dialog.title : ""

        Column {
            id: column
            x: 22
            y: 22
            width: parent.width - 44
            spacing: 0
            TovraText {
                width: parent.width
                role: "title"
                text: root.dialog ? root.dialog.title : ""
                wrapMode: Text.WordWrap
            }
            Item { width: 1; height: 16 }
            TvSearchField {
                objectName: "promptField"
                width: parent.width
                field: root.dialog ? root.dialog.field : null
            }
            Item { width: 1; height: 20 }
            Row {
                anchors.right: parent.right
                spacing: 12
                TovraDialogButton {
                    objectName: "tovra-prompt-paste"
                    card: root.dialog ? root.dialog.pasteButton : null
                    label: root.dialog ? root.dialog.pasteLabel : ""
                    hPad: 18
                    glowColor: Theme.accent
                    backgroundColor: "#221A2E"
                }
                TovraDialogButton {
                    objectName: "tovra-prompt-cancel"
                    card: root.dialog ? root.dialog.cancelButton : null
                    label: root.dialog ? root.dialog.cancelLabel : ""
                    hPad: 18
                    glowColor: Theme.accent
                    backgroundColor: "#221A2E"
                }
                TovraDialogButton {
                    objectName: "tovra-prompt-done"
                    card: root.dialog ? root.dialog.doneButton : null
                    label: root.dialog ? root.dialog.doneLabel : ""
                    hPad: 18
                    glowColor: Theme.accent
                    textColor: Theme.accent
                    backgroundColor: KitColors.alpha(Theme.accent, 0.15)
                }
            }
        }
    }
}
