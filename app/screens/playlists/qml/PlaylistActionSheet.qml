import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/playlists/qml"
import "qrc:/widgets/playlists/qml/PlaylistsColors.js" as C

// The action sheet of one playlist (PlaylistActionSheet decides): its badge and name, then one
// row per action.
Item {
    id: root
    required property QtObject viewModel
    readonly property QtObject sheet: viewModel
    readonly property var m: sheet.metricsFor(width, height)

    Rectangle { anchors.fill: parent; color: "#B3000000" }

    Rectangle {
        id: surface
        objectName: "playlist-sheet"
        anchors.centerIn: parent
        width: Math.min(root.width - 48, root.m.scaled ? 560 * root.m.scale : 420)
        height: Math.min(column.implicitHeight + 2 * pad, root.height - 48)
        readonly property real pad: C.sz(root.m, 18, 28, 18)
        color: "#191321"
        radius: 20
        border.width: 1
        border.color: C.alpha("#FFFFFF", 0.12)
        Accessible.role: Accessible.Dialog
        Accessible.name: root.sheet.name

        Column {
            id: column
            x: surface.pad
            y: surface.pad
            width: surface.width - 2 * surface.pad
            spacing: C.sz(root.m, 12, 18, 12)

            Row {
                width: parent.width
                spacing: C.sz(root.m, 12, 18, 12)
                PlaylistMonogram {
                    id: mono
                    anchors.verticalCenter: parent.verticalCenter
                    size: C.sz(root.m, 40, 52, 36)
                    initial: root.sheet.initial
                    highlight: true
                }
                PlaylistsText {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - mono.width - parent.spacing
                    m: root.m
                    kind: "name"
                    font.pixelSize: C.sz(root.m, 18, 26, 17)
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    text: root.sheet.name
                }
            }
            Repeater {
                model: root.sheet.rows
                delegate: CinemaFocusCard {
                    required property QtObject modelData
                    objectName: modelData.key
                    width: column.width
                    height: Math.max(rowLabel.implicitHeight, 24) + 2 * C.sz(root.m, 14, 20, 14)
                    card: modelData.card
                    tone: "card"
                    radius: 16
                    padStart: C.sz(root.m, 14, 22, 14)
                    padEnd: C.sz(root.m, 14, 22, 14)
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.label
                    KitIcon {
                        id: rowIcon
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        name: modelData.icon
                        size: C.sz(root.m, 21, 26, 20)
                        color: "#FFFFFF"
                    }
                    Text {
                        id: rowLabel
                        anchors.left: rowIcon.right
                        anchors.leftMargin: C.sz(root.m, 12, 16, 12)
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        font.family: Theme.textFamily
                        font.weight: 600
                        font.pixelSize: C.sz(root.m, 15, 21, 15)
                        lineHeightMode: Text.FixedHeight
                        lineHeight: Math.round(1.2 * font.pixelSize)
                        color: "#FFFFFF"
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignLeft
                        text: modelData.label
                    }
                }
            }
        }
    }
}
