import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// A small list of choices (SyncChoiceDialog decides): icon badge and title, the body, then one
// card per choice; accented choices draw their icon, label and glow in their colour.
Item {
    id: root
    required property QtObject viewModel
    readonly property QtObject dialog: viewModel

    Rectangle { anchors.fill: parent; color: "#B3000000" }

    Rectangle {
        anchors.centerIn: parent
        width: Math.min(root.dialog.maxWidth, root.width - 48)
        height: Math.min(col.implicitHeight + 44, root.height - 48)
        radius: 20
        color: "#191321"
        border.width: 1
        border.color: Theme.hairline
        Accessible.role: Accessible.Dialog
        Accessible.name: root.dialog.title

        Column {
            id: col
            x: 22
            y: 22
            width: parent.width - 44
            spacing: 8
            Row {
                width: parent.width
                spacing: 14
                TovraIconBadge { size: 48; icon: root.dialog.icon; tone: root.dialog.tone }
                TovraText {
                    width: parent.width - 62
                    anchors.verticalCenter: parent.verticalCenter
                    role: "title"
                    text: root.dialog.title
                    wrapMode: Text.WordWrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }
            }
            TovraText {
                width: parent.width
                visible: text !== ""
                role: "body"
                color: Theme.textSecondary
                text: root.dialog.body
                wrapMode: Text.WordWrap
                spaceBelow: 8
            }
            Repeater {
                model: root.dialog.choices
                GlowFocusCard {
                    required property var modelData
                    required property int index
                    readonly property color tint: modelData.accent !== "" ? modelData.accent : Theme.textStrong
                    objectName: modelData.key
                    width: col.width
                    height: 54
                    radius: 14
                    card: modelData.card
                    glowColor: modelData.accent !== "" ? modelData.accent : Theme.accent
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.label
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.left: parent.left
                        anchors.leftMargin: 14
                        spacing: 12
                        KitIcon { anchors.verticalCenter: parent.verticalCenter; name: modelData.icon; size: 22; color: tint }
                        TovraText {
                            anchors.verticalCenter: parent.verticalCenter
                            role: "label"
                            font.pixelSize: 15
                            font.weight: 600
                            color: tint
                            text: modelData.label
                            maximumLineCount: 2
                        }
                    }
                }
            }
        }
    }
}
