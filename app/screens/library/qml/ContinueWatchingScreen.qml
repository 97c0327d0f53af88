import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/guide/qml"
import "qrc:/widgets/library/qml"

// Continue watching: header (back, history icon, title, status), the options hint, then one
// titled row per kind with 16:9 cards, progress bar and captions. Draws its view model.
Rectangle {
    id: screen
    required property QtObject viewModel
    readonly property QtObject vm: viewModel
    color: Theme.background
    onWidthChanged: report()
    onHeightChanged: report()
    Component.onCompleted: report()
    function report() {
        if (width > 0 && height > 0) vm.setLayout(width, height, 1.0)
    }
    readonly property string tagColour: Qt.darker(Theme.textMuted, 1.4).toString()
    function escaped(text) {
        return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;")
    }

    ScaledCanvas {
        anchors.fill: parent

        Column {
            id: page
            width: parent.width
            height: parent.height

            Item {
                id: header
                width: parent.width
                height: 72
                TovraBackChip {
                    id: back
                    objectName: "cw-back"
                    anchors.left: parent.left
                    anchors.leftMargin: screen.vm.sidePadding
                    anchors.verticalCenter: parent.verticalCenter
                    size: 40
                    focused: screen.vm.focusId === "back"
                    TapHandler { onTapped: screen.vm.tapBack() }
                }
                KitIcon {
                    id: icon
                    anchors.left: back.right
                    anchors.leftMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    name: "history"
                    size: 24
                    color: Theme.accent
                }
                TovraText {
                    anchors.left: icon.right
                    anchors.leftMargin: 10
                    anchors.right: cluster.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    role: "title"
                    font.pixelSize: 22
                    font.weight: Font.Bold
                    elide: Text.ElideRight
                    text: screen.vm.title
                }
                AppStatusCluster {
                    id: cluster
                    anchors.right: parent.right
                    anchors.rightMargin: screen.vm.sidePadding
                    anchors.verticalCenter: parent.verticalCenter
                    showStatus: false  // the headers' trailing cluster: the clock only
                    status: screen.vm.appStatus
                }
            }
            TovraText {
                visible: text !== ""
                anchors.left: parent.left
                anchors.leftMargin: screen.vm.sidePadding
                width: parent.width - 2 * screen.vm.sidePadding
                spaceBelow: 6
                role: "label"
                font.pixelSize: 13
                color: Theme.textMuted
                elide: Text.ElideRight
                text: screen.vm.hint
            }

            Item {
                id: body
                width: parent.width
                height: page.height - header.height - 20

                Flickable {
                    id: flick
                    anchors.fill: parent
                    visible: !screen.vm.loading && screen.vm.rows.length > 0
                    clip: true
                    contentHeight: rowsColumn.implicitHeight
                    boundsBehavior: Flickable.StopAtBounds
                    Behavior on contentY { enabled: Motion.full; NumberAnimation { duration: 140; easing.type: Easing.OutCubic } }
                    // Keeps the row that holds the focus inside the view.
                    function reveal(row) {
                        const top = row.y
                        const bottom = row.y + row.height + rowsColumn.bottomPadding
                        if (top - rowsColumn.topPadding < contentY)
                            contentY = Math.max(0, top - rowsColumn.topPadding)
                        else if (bottom > contentY + height)
                            contentY = Math.min(Math.max(0, contentHeight - height), bottom - height)
                    }
                    Column {
                        id: rowsColumn
                        width: flick.width
                        topPadding: 4
                        bottomPadding: 32
                        spacing: 8
                        Repeater {
                            model: screen.vm.rows
                            Column {
                                id: row
                                required property var modelData
                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.leftMargin: screen.vm.sidePadding
                                anchors.rightMargin: screen.vm.sidePadding
                                spacing: 10
                                readonly property bool holdsFocus: list.focusedAt >= 0
                                onHoldsFocusChanged: if (holdsFocus) flick.reveal(row)
                                TovraText {
                                    anchors.left: parent.left
                                    role: "title"
                                    font.pixelSize: 17
                                    font.weight: Font.Bold
                                    text: row.modelData.title
                                }
                                ListView {
                                    id: list
                                    objectName: "cw-row-" + row.modelData.id
                                    width: parent.width
                                    height: screen.vm.rowHeight
                                    orientation: ListView.Horizontal
                                    spacing: 14
                                    clip: false
                                    interactive: true
                                    boundsBehavior: Flickable.StopAtBounds
                                    model: row.modelData.items
                                    readonly property int focusedAt: {
                                        const items = row.modelData.items
                                        for (let i = 0; i < items.length; ++i)
                                            if (items[i].key === screen.vm.focusId) return i
                                        return -1
                                    }
                                    onFocusedAtChanged: if (focusedAt >= 0) positionViewAtIndex(focusedAt, ListView.Contain)
                                    delegate: Item {
                                        id: tile
                                        required property var modelData
                                        objectName: "cw-tile-" + modelData.key
                                        width: screen.vm.tileWidth
                                        height: screen.vm.rowHeight
                                        readonly property bool focused: screen.vm.focusId === modelData.key
                                        readonly property bool phone: screen.vm.phone
                                        Accessible.role: Accessible.Button
                                        Accessible.name: modelData.label
                                        TovraFocusFrame {
                                            id: card
                                            width: parent.width
                                            height: parent.width * 9 / 16
                                            radius: 14
                                            focused: tile.focused
                                            glow: true
                                            lift: tile.phone ? 0 : 4
                                            focusedScale: tile.phone ? 1 : 1.04
                                            Rectangle {
                                                anchors.fill: parent
                                                radius: 14
                                                clip: true
                                                color: Theme.card
                                                LibraryArt {
                                                    anchors.fill: parent
                                                    anchors.margins: tile.modelData.liveRow ? parent.height * 0.16 : 0
                                                    tile: tile.modelData
                                                    cover: !tile.modelData.liveRow
                                                    badge: tile.modelData.liveRow
                                                    decodeWidth: tile.modelData.liveRow ? 192 : 400
                                                    letterSize: tile.phone ? 24 : 30
                                                    iconFallback: true
                                                }
                                                Rectangle {
                                                    anchors.left: parent.left
                                                    anchors.right: parent.right
                                                    anchors.bottom: parent.bottom
                                                    height: parent.height / 2
                                                    gradient: Gradient {
                                                        GradientStop { position: 0; color: "#00000000" }
                                                        GradientStop { position: 1; color: "#8C000000" }
                                                    }
                                                }
                                                Rectangle {
                                                    visible: tile.modelData.progress > 0
                                                    anchors.left: parent.left
                                                    anchors.right: parent.right
                                                    anchors.bottom: parent.bottom
                                                    height: 4
                                                    color: "#33FFFFFF"
                                                    Rectangle {
                                                        objectName: "cw-progress"
                                                        anchors.left: parent.left
                                                        height: parent.height
                                                        width: parent.width * tile.modelData.progress
                                                        color: Theme.accent
                                                    }
                                                }
                                            }
                                        }
                                        Column {
                                            anchors.top: card.bottom
                                            anchors.topMargin: 8
                                            width: parent.width
                                            spacing: 2
                                            TovraText {
                                                objectName: "cw-title"
                                                width: parent.width
                                                role: "label"
                                                font.pixelSize: tile.phone ? 12.5 : 13
                                                font.weight: Font.DemiBold
                                                heightFactor: tile.phone ? 1.2 : 0
                                                maximumLineCount: tile.phone ? 2 : 1
                                                wrapMode: tile.phone ? Text.Wrap : Text.NoWrap
                                                elide: Text.ElideRight
                                                text: tile.modelData.name
                                            }
                                            TovraText {
                                                objectName: "cw-caption"
                                                width: parent.width
                                                role: "label"
                                                font.pixelSize: tile.phone ? 11 : 12
                                                heightFactor: tile.phone ? 1.5 : 0
                                                color: Theme.textMuted
                                                elide: Text.ElideRight
                                                // One paragraph, so the tag stays after the caption in Arabic too.
                                                textFormat: tile.phone && tile.modelData.tag ? Text.StyledText : Text.PlainText
                                                text: textFormat === Text.StyledText
                                                      ? screen.escaped(tile.modelData.caption) + " \u00b7 <font color=\"" + screen.tagColour
                                                        + "\">" + screen.escaped(tile.modelData.tag) + "</font>"
                                                      : tile.modelData.caption
                                            }
                                        }
                                        MouseArea {
                                            anchors.fill: parent
                                            acceptedButtons: Qt.LeftButton | Qt.RightButton
                                            onClicked: (mouse) => mouse.button === Qt.RightButton
                                                       ? screen.vm.holdTile(tile.modelData.key) : screen.vm.tapTile(tile.modelData.key)
                                            onPressAndHold: screen.vm.holdTile(tile.modelData.key)
                                        }
                                    }
                                }
                            }
                        }
                    }
                }

                Column {
                    visible: !screen.vm.loading && screen.vm.rows.length === 0
                    anchors.centerIn: parent
                    spacing: 12
                    KitIcon { anchors.horizontalCenter: parent.horizontalCenter; name: "history"; size: 48; color: Theme.textMuted }
                    TovraText {
                        anchors.horizontalCenter: parent.horizontalCenter
                        role: "title"
                        font.pixelSize: 17
                        color: Theme.textMuted
                        text: screen.vm.emptyText
                    }
                }
            }
        }
    }
}
