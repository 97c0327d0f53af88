import QtQuick
import Ombrix.Kit
import "KitColors.js" as KitColors

// The on-screen keyboard (TvKeyboardPanelModel decides): a display line over five rows of
// keys, designed 780 wide and scaled to the screen, at the bottom centre. Left to right in
// every language.
Item {
    id: root
    required property QtObject viewModel
    readonly property QtObject kb: viewModel
    readonly property real panelScale: Math.max(0.45, Math.min(2.0, Math.min(width * 0.56 / 780, height * 0.42 / 334)))
    readonly property bool showCursor: kb && kb.hasFocus

    Item {
        id: scaled
        width: 780
        height: 334
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        scale: root.panelScale
        transformOrigin: Item.Bottom
        LayoutMirroring.enabled: false
        LayoutMirroring.childrenInherit: true

        Rectangle {
            objectName: "tvkb-panel"
            anchors.fill: parent
            color: "#191321"
            border.color: "#352A45"
            radius: 20
            Accessible.role: Accessible.Dialog
            Accessible.name: root.kb ? root.kb.hint : ""

            Column {
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 10

                Rectangle {
                    objectName: "tvkb-display"
                    width: parent.width
                    height: 48
                    color: "#221A2E"
                    border.width: 1.5
                    border.color: Theme.accent
                    radius: 14
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        x: 14
                        spacing: 8
                        KitIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: root.kb ? root.kb.icon : "search"
                            size: 20
                            color: "#978CA8"
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: root.kb && root.kb.text === ""
                            text: root.kb ? root.kb.hint : ""
                            color: "#978CA8"
                            font.pixelSize: 20
                        }
                        Text {
                            objectName: "tvkb-text"
                            anchors.verticalCenter: parent.verticalCenter
                            visible: root.kb && root.kb.text !== ""
                            text: root.kb ? root.kb.displayText : ""
                            color: "#F4EFFA"
                            font.pixelSize: 20
                            font.weight: Font.DemiBold
                        }
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 2
                            height: 24
                            color: Theme.accent
                        }
                    }
                }

                Column {
                    spacing: 5
                    Repeater {
                        model: root.kb ? root.kb.rows : []
                        Row {
                            id: keyRow
                            readonly property int rowIndex: index
                            readonly property var keys: modelData
                            spacing: 5
                            Repeater {
                                model: keyRow.keys
                                Rectangle {
                                    id: cell
                                    objectName: "tvkb-key-" + keyRow.rowIndex + "-" + index
                                    readonly property bool cursorHere: root.showCursor && root.kb.cursorRow === keyRow.rowIndex && root.kb.cursorColumn === index
                                    readonly property bool lit: (modelData.kind === "shift" && root.kb.shift !== "off") || modelData.kind === "action"
                                    width: (754 - (keyRow.keys.length - 1) * 5) * modelData.span / 20
                                    height: 46
                                    radius: 12
                                    color: cursorHere ? "#2C2239" : lit ? KitColors.alpha(Theme.accent, 0.15) : "#221A2E"
                                    border.width: cursorHere ? 3 : 1
                                    border.color: cursorHere ? "#FFFFFF" : lit ? Theme.accent : "#261D33"
                                    readonly property string face: modelData.kind === "char"
                                        ? (root.kb.shift === "off" ? modelData.label : modelData.label.toUpperCase())
                                        : modelData.kind === "page" ? (root.kb.symbols ? "ABC" : "?123")
                                        : modelData.kind === "action" ? root.kb.actionLabel : ""
                                    Row {
                                        anchors.centerIn: parent
                                        spacing: 6
                                        KitIcon {
                                            anchors.verticalCenter: parent.verticalCenter
                                            visible: name !== ""
                                            size: 22
                                            color: cell.lit ? Theme.accent : "#F4EFFA"
                                            name: modelData.kind === "backspace" ? "backspace"
                                                : modelData.kind === "shift" ? (root.kb.shift === "caps" ? "keyboard_capslock" : "arrow_upward")
                                                : modelData.kind === "system" ? "keyboard"
                                                : modelData.kind === "space" ? "space_bar"
                                                : modelData.kind === "action" ? (root.kb.actionIsSearch ? "search" : "check") : ""
                                        }
                                        Text {
                                            anchors.verticalCenter: parent.verticalCenter
                                            visible: cell.face !== ""
                                            text: cell.face
                                            color: modelData.kind === "action" ? Theme.accent : "#F4EFFA"
                                            font.pixelSize: modelData.kind === "char" ? 22 : modelData.kind === "page" ? 16 : 15
                                            font.weight: Font.Bold
                                        }
                                    }
                                    // Follows the shift state and the page, like the face.
                                    readonly property string accessibleLabel: root.kb
                                        ? (root.kb.shift, root.kb.symbols, root.kb.accessibleLabel(keyRow.rowIndex, index)) : ""
                                    TapHandler { onTapped: root.kb.tapKey(keyRow.rowIndex, index) }
                                    Accessible.role: Accessible.Button
                                    Accessible.name: cell.accessibleLabel
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
