import QtQuick
import Ombrix.Kit
import "KitColors.js" as KitColors

// The pairing-code keypad (CodeKeypadModel decides): the 32 characters in 8 or 6 columns,
// then backspace, paste and connect. Left to right in every language; scaled down to fit.
Item {
    id: root
    required property QtObject model
    readonly property int columns: model ? model.columns : 8
    readonly property real cell: Math.max(44, Math.min(64, (width - (columns - 1) * 6) / columns))
    readonly property real gridWidth: cell * columns + (columns - 1) * 6
    readonly property bool showCursor: model && model.hasFocus

    implicitHeight: body.implicitHeight
    onWidthChanged: if (model) model.setLayoutWidth(width > 0 ? width : 480)
    Component.onCompleted: if (model) model.setLayoutWidth(width > 0 ? width : 480)

    Column {
        id: body
        LayoutMirroring.enabled: false
        LayoutMirroring.childrenInherit: true
        anchors.horizontalCenter: parent.horizontalCenter
        scale: Math.min(1, root.width / Math.max(1, root.gridWidth))
        spacing: 0
        opacity: root.model && root.model.enabled ? 1 : 0.4

        Grid {
            columns: root.columns
            columnSpacing: 6
            rowSpacing: 6
            Repeater {
                model: 32
                Rectangle {
                    objectName: "code-key-" + index
                    readonly property bool cursorHere: root.showCursor && root.model.cursor === index
                    width: root.cell
                    height: 52
                    radius: 12
                    color: cursorHere ? "#2C2239" : "#221A2E"
                    border.width: cursorHere ? 3 : 1
                    border.color: cursorHere ? "#FFFFFF" : "#261D33"
                    Text {
                        anchors.centerIn: parent
                        text: root.model ? root.model.alphabet.charAt(index) : ""
                        color: "#F4EFFA"
                        font.pixelSize: 22
                        font.weight: Font.Bold
                    }
                    TapHandler { onTapped: root.model.tap(index) }
                    Accessible.role: Accessible.Button
                    Accessible.name: root.model ? root.model.alphabet.charAt(index) : ""
                }
            }
        }
        Item { width: 1; height: 10 }
        Row {
            spacing: 6
            Repeater {
                model: [
                    { pos: 32, name: "code-key-backspace", icon: "backspace" },
                    { pos: 33, name: "code-key-paste", icon: "content_paste" },
                    { pos: 34, name: "code-key-connect", icon: "link" }
                ]
                Rectangle {
                    objectName: modelData.name
                    readonly property bool cursorHere: root.showCursor && root.model.cursor === modelData.pos
                    readonly property bool accent: modelData.pos === 34 && root.model && root.model.ready
                    width: (root.gridWidth - 12) / 3
                    height: 52
                    radius: 12
                    color: cursorHere ? "#2C2239" : accent ? KitColors.alpha(Theme.accent, 0.15) : "#221A2E"
                    border.width: cursorHere ? 3 : 1
                    border.color: cursorHere ? "#FFFFFF" : accent ? Theme.accent : "#261D33"
                    Row {
                        anchors.centerIn: parent
                        spacing: 6
                        KitIcon {
                            name: modelData.icon
                            size: 20
                            color: parent.parent.accent ? Theme.accent : "#F4EFFA"
                        }
                        Text {
                            text: root.model ? root.model.actionLabels[modelData.pos - 32] : ""
                            color: parent.parent.accent ? Theme.accent : "#F4EFFA"
                            font.pixelSize: 14
                            font.weight: Font.Bold
                            elide: Text.ElideRight
                        }
                    }
                    TapHandler { onTapped: root.model.tap(modelData.pos) }
                    Accessible.role: Accessible.Button
                    Accessible.name: root.model ? root.model.actionLabels[modelData.pos - 32] : ""
                }
            }
        }
    }
}
