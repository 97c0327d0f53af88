import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "HomeV2Paint.js" as Paint

// The phone home's 2×2 section tiles: icon, count badge, title and a two-line subtitle; dim
// while the cards are unavailable (My Library never), a moving line while a section loads.
Grid {
    id: grid
    required property QtObject viewModel
    property real pu: 1
    property real ps: 0.68
    property real gap: 12
    property bool landscape: false
    property color accent: Theme.accent
    columns: 2
    spacing: gap
    readonly property real tileWidth: (width - gap) / 2

    Repeater {
        model: grid.viewModel.tiles
        Item {
            id: tile
            required property var modelData
            readonly property int tid: modelData.id
            readonly property bool focused: grid.viewModel.focusId === tid
            readonly property bool dimmed: modelData.unavailable === true
            readonly property bool lit: focused && !dimmed
            readonly property string count: dimmed || tid === 3 ? "" : modelData.count
            objectName: "homeV2.node." + tid
            width: grid.tileWidth
            height: Math.max((grid.landscape ? 80 : 96) * grid.pu, content.implicitHeight + 2 * (grid.landscape ? 9 : 12) * grid.pu)
            scale: lit ? 1.015 : 1
            Accessible.role: Accessible.Button
            Accessible.name: modelData.title

            Rectangle {
                visible: tile.lit
                anchors.fill: parent
                anchors.margins: -Math.max(2.5, 3.5 * grid.ps)
                radius: 14 * grid.pu + Math.max(2.5, 3.5 * grid.ps)
                color: Paint.alpha(grid.accent, Motion.enableAnimations ? 0.328 : 0.2296)
            }
            Rectangle {
                anchors.fill: parent
                radius: 14 * grid.pu
                clip: true
                gradient: Gradient {
                    GradientStop { position: 0; color: tile.lit ? Paint.mix(Qt.color("#221A2E"), Paint.warm(grid.accent, 0.34, 0.155), 0.82) : "#221A2E" }
                    GradientStop { position: 0.5; color: tile.lit ? Paint.mix(Qt.color("#191321"), Paint.warm(grid.accent, 0.45, 0.085), 0.82) : "#191321" }
                    GradientStop { position: 1; color: tile.lit ? Paint.mix(Qt.color("#0B0812"), Paint.warm(grid.accent, 0.45, 0.1), 0.82) : "#0B0812" }
                }
                border.width: tile.focused ? Math.max(2, 2.3 * grid.ps) : 1
                border.color: tile.focused ? (tile.dimmed ? Qt.rgba(1, 1, 1, 0.35) : Paint.ring(grid.accent)) : Qt.rgba(1, 1, 1, 0.11)
                Rectangle {
                    visible: !tile.focused
                    anchors.top: parent.top
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 14 * grid.pu
                    anchors.rightMargin: 14 * grid.pu
                    height: 1
                    color: Qt.rgba(1, 1, 1, 0.12)
                }
                Column {
                    id: content
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.leftMargin: 14 * grid.pu
                    anchors.rightMargin: 14 * grid.pu
                    anchors.topMargin: (grid.landscape ? 9 : 12) * grid.pu
                    spacing: 0
                    Item {
                        width: parent.width
                        height: Math.max(icon.height, badge.height)
                        KitIcon {
                            id: icon
                            anchors.left: parent.left
                            name: tile.modelData.icon
                            size: (grid.landscape ? 24 : 28) * grid.pu
                            color: tile.dimmed ? Qt.rgba(1, 1, 1, 0.35) : tile.lit ? Paint.peach(grid.accent) : "#FFFFFF"
                        }
                        Rectangle {
                            id: badge
                            objectName: "homeV2.count." + tile.tid
                            visible: tile.count !== ""
                            anchors.right: parent.right
                            width: Math.min(badgeText.implicitWidth + 16 * grid.pu, parent.width - icon.width - 8 * grid.pu)
                            height: badgeText.implicitHeight + 4 * grid.pu
                            radius: 12 * grid.pu
                            color: Qt.rgba(1, 1, 1, tile.lit ? 0.12 : 0.08)
                            Text {
                                id: badgeText
                                anchors.centerIn: parent
                                text: tile.count
                                font.family: Theme.textFamily
                                font.weight: Font.Medium
                                font.pixelSize: 11.5 * grid.pu
                                color: "#D2CADF"
                                LayoutMirroring.enabled: false
                                scale: implicitWidth > badge.width - 16 * grid.pu ? Math.max(0.05, (badge.width - 16 * grid.pu) / implicitWidth) : 1
                            }
                        }
                    }
                    Item { width: 1; height: (grid.landscape ? 6 : 8) * grid.pu }
                    TovraText {
                        width: parent.width
                        text: tile.modelData.title
                        font.family: Theme.textFamily
                        font.weight: Font.DemiBold
                        font.pixelSize: 16.5 * grid.pu
                        heightFactor: 1.2
                        color: tile.dimmed ? Qt.rgba(1, 1, 1, 0.55) : "#FFFFFF"
                        elide: Text.ElideRight
                    }
                    Item { width: 1; height: (grid.landscape ? 2 : 3) * grid.pu }
                    TovraText {
                        width: parent.width
                        text: tile.modelData.subtitle
                        font.family: Theme.textFamily
                        font.pixelSize: 12.5 * grid.pu
                        heightFactor: 1.25
                        color: tile.dimmed ? Qt.rgba(0xD2 / 255, 0xCA / 255, 0xDF / 255, 0.45) : "#D2CADF"
                        wrapMode: Text.WordWrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                }
                Rectangle {
                    visible: tile.modelData.state === 1 && !tile.dimmed
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 3
                    color: Paint.alpha(grid.accent, Motion.full ? 1 : 0.55)
                }
            }
            MouseArea { anchors.fill: parent; onClicked: grid.viewModel.tap(tile.tid) }
        }
    }
}
