import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/guide/qml"

// The catch-up screen: header with the time-shift chip, the search strip, then the rail (or
// the chip row below 840 px), the channel list and the programme pane with its day strip.
// Follows the reading direction. Draws its view model, nothing more.
Rectangle {
    id: screen
    required property QtObject viewModel
    readonly property QtObject vm: viewModel
    readonly property bool wide: !vm.compact
    color: "#0B0812"

    ScaledCanvas {
        id: scaled
        anchors.fill: parent
        onWidthChanged: report()
        Component.onCompleted: report()
        function report() { screen.vm.setLayout(width / factor, body.height - 0, body.height - 40, 0, body.height - 170) }

        Item {
            id: page
            anchors.fill: parent

            // ---- header ----
            Item {
                id: header
                anchors.left: parent.left
                anchors.right: parent.right
                height: 72
                readonly property var h: screen.vm.header
                TapHandler { onTapped: screen.vm.onBodyPointer() }
                TovraBackChip {
                    id: back
                    objectName: "back"
                    anchors.left: parent.left
                    anchors.leftMargin: 20
                    anchors.verticalCenter: parent.verticalCenter
                    size: 36
                    focused: screen.vm.zone === "header" && screen.vm.headerCursor === 0
                    accessibleName: "Back"
                    TapHandler { onTapped: screen.vm.leave() }
                }
                KitIcon {
                    id: history
                    visible: header.width >= 380
                    anchors.left: back.right
                    anchors.leftMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    name: "history"
                    size: 22
                    color: Theme.accent
                }
                TovraText {
                    id: title
                    anchors.left: history.right
                    anchors.leftMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    font.pixelSize: 20
                    font.bold: true
                    text: header.h.title
                }
                Rectangle {
                    id: divider
                    visible: header.width >= 700
                    anchors.left: title.right
                    anchors.leftMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    width: 1
                    height: 36
                    color: Theme.hairline
                }
                TovraText {
                    visible: header.width >= 700
                    anchors.left: divider.right
                    anchors.leftMargin: 14
                    anchors.right: shift.left
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    elide: Text.ElideRight
                    font.pixelSize: 15
                    color: "#C9C1D6"
                    text: header.h.detail
                }
                Rectangle {
                    id: shift
                    objectName: "catchupShiftChip"
                    visible: header.h.shiftShown === true
                    anchors.right: clock.left
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    height: 34
                    radius: 17
                    width: shiftRow.implicitWidth + 24
                    readonly property bool foc: screen.vm.zone === "header" && screen.vm.headerCursor === 1
                    color: foc || header.h.editing ? "#2A2238" : "#191321"
                    border.width: foc || header.h.editing ? 2 : 1
                    border.color: foc || header.h.editing ? Theme.accent : "#261D33"
                    Row {
                        id: shiftRow
                        anchors.centerIn: parent
                        spacing: 6
                        Rectangle {
                            visible: header.h.editing === true
                            width: 28; height: 28; radius: 14; color: "#191321"
                            KitIcon { anchors.centerIn: parent; name: "remove"; size: 16; color: "#E6E0EE" }
                            TapHandler { onTapped: screen.vm.bumpShift(-1) }
                        }
                        KitIcon { visible: header.h.editing !== true; name: "schedule"; size: 16; color: "#978CA8"; anchors.verticalCenter: parent.verticalCenter }
                        TovraText { visible: header.h.editing !== true && header.width >= 560; anchors.verticalCenter: parent.verticalCenter; font.pixelSize: 13; color: "#C9C1D6"; text: header.h.shiftLabel }
                        TovraText { anchors.verticalCenter: parent.verticalCenter; font.pixelSize: 13; font.bold: true; color: "#FFFFFF"; text: header.h.shiftValue }
                        Rectangle {
                            visible: header.h.editing === true
                            width: 28; height: 28; radius: 14; color: "#191321"
                            KitIcon { anchors.centerIn: parent; name: "add"; size: 16; color: "#E6E0EE" }
                            TapHandler { onTapped: screen.vm.bumpShift(1) }
                        }
                    }
                    TapHandler { enabled: header.h.editing !== true; onTapped: screen.vm.onShiftTap() }
                }
                Loader {
                    id: clock
                    anchors.right: parent.right
                    anchors.rightMargin: 20
                    anchors.verticalCenter: parent.verticalCenter
                    active: !(header.h.editing === true && header.width < 400)
                    sourceComponent: header.width >= 960 ? clockChip : clockText
                }
                // On the 24-hour clock, as the times of the programmes are.
                Component { id: clockChip; AppClockChip { use24h: true } }
                Component { id: clockText; AppClockText { objectName: "clockText"; use24h: true } }
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.hairline }
            }

            // ---- search strip ----
            Item {
                id: strip
                anchors.top: header.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                visible: screen.vm.gate === "ready"
                height: visible ? (page.height < 420 ? 40 : 44) : 0
                TvSearchField {
                    id: field
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(520, parent.width - 32)
                    field: screen.vm.searchField
                }
                Rectangle {
                    objectName: "catchup-search-clear-ring"
                    visible: screen.vm.clearRing
                    anchors.right: field.right
                    anchors.verticalCenter: field.verticalCenter
                    width: 30; height: 30; radius: 15
                    color: "transparent"
                    border.width: 2
                    border.color: Theme.accent
                }
                TapHandler { onTapped: screen.vm.onStripPointer() }
            }

            // ---- body ----
            Item {
                id: body
                anchors.top: strip.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                onHeightChanged: scaled.report()
                TapHandler { onTapped: screen.vm.onBodyPointer() }

                // Gate.
                Column {
                    anchors.centerIn: parent
                    width: Math.min(560, parent.width - 48)
                    spacing: 16
                    visible: screen.vm.gate !== "ready"
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: header.h.gateIcon === ""
                        width: 34; height: 34; radius: 17
                        color: "transparent"
                        border.width: 3
                        border.color: Theme.accent
                    }
                    KitIcon { anchors.horizontalCenter: parent.horizontalCenter; visible: header.h.gateIcon !== ""; name: header.h.gateIcon; size: 40; color: "#8E84A0" }
                    TovraText {
                        objectName: "catchupGateText"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        font.pixelSize: 18
                        color: "#E6E0EE"
                        text: header.h.gateText
                    }
                }

                Row {
                    anchors.fill: parent
                    visible: screen.vm.gate === "ready"

                    // Rail (wide).
                    ListView {
                        id: rail
                        objectName: "catchup-rail"
                        visible: screen.wide
                        width: visible ? 200 : 0
                        height: parent.height
                        clip: true
                        interactive: false
                        model: screen.vm.railItems
                        contentY: screen.vm.offsets.rail
                        cacheBuffer: 600
                        delegate: CatchupRailRow {
                            required property int index
                            required property var modelData
                            width: rail.width
                            height: 45
                            item: modelData
                            focused: screen.vm.zone === "rail" && screen.vm.railCursor === index
                            committed: screen.vm.committed === index
                            onTapped: screen.vm.onRailTap(index)
                        }
                        Rectangle { width: 3; height: parent.height; color: Theme.accent; visible: screen.vm.zone === "rail" }
                    }
                    Rectangle { visible: screen.wide; width: 1; height: parent.height; color: Theme.hairline }

                    Column {
                        id: channelsColumn
                        visible: screen.wide || !screen.vm.paneOpen
                        width: !visible ? 0 : screen.wide ? 300 : parent.width
                        height: parent.height
                        // Chip row (compact).
                        ListView {
                            id: chips
                            visible: !screen.wide
                            width: parent.width
                            height: visible ? 48 : 0
                            orientation: ListView.Horizontal
                            clip: true
                            interactive: false
                            model: screen.vm.railItems
                            contentX: screen.vm.offsets.chips
                            delegate: Item {
                                required property int index
                                required property var modelData
                                width: 140
                                height: 48
                                CatchupRailRow {
                                    anchors.centerIn: parent
                                    width: 132
                                    height: 36
                                    radius: 18
                                    item: modelData
                                    focused: screen.vm.zone === "rail" && screen.vm.railCursor === index
                                    committed: screen.vm.committed === index
                                    onTapped: screen.vm.onRailTap(index)
                                }
                            }
                        }
                        TovraText {
                            objectName: "catchup-search-banner"
                            visible: text !== ""
                            width: parent.width
                            height: visible ? 32 : 0
                            leftPadding: 12
                            verticalAlignment: Text.AlignVCenter
                            font.pixelSize: 13
                            color: "#B8AECB"
                            text: screen.vm.banner
                        }
                        ListView {
                            id: channels
                            objectName: "catchup-channels"
                            width: parent.width
                            height: parent.height - chips.height - (screen.vm.banner !== "" ? 32 : 0)
                            clip: true
                            interactive: false
                            model: screen.vm.channels
                            contentY: screen.vm.offsets.channels
                            cacheBuffer: 400
                            delegate: Item {
                                required property int index
                                required property var modelData
                                width: channels.width
                                height: 56
                                readonly property bool foc: screen.vm.zone === "channels" && screen.vm.channelCursor === index
                                Rectangle {
                                    anchors.left: parent.left
                                    anchors.leftMargin: 6
                                    width: parent.width - 12
                                    height: 52
                                    radius: 10
                                    color: parent.foc || modelData.opened ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.14) : "transparent"
                                    border.width: parent.foc ? 2 : 0
                                    border.color: Theme.accent
                                    GuideLogo { id: cl; anchors.left: parent.left; anchors.leftMargin: 8; anchors.verticalCenter: parent.verticalCenter; size: 36; url: modelData.logo; initial: modelData.initial }
                                    Column {
                                        anchors.left: cl.right
                                        anchors.leftMargin: 10
                                        anchors.right: badge.left
                                        anchors.rightMargin: 8
                                        anchors.verticalCenter: parent.verticalCenter
                                        TovraText { width: parent.width; elide: Text.ElideRight; font.pixelSize: 14; color: parent.parent.parent.foc || modelData.opened ? "#FFFFFF" : "#C9C1D6"; text: modelData.name }
                                        TovraText { visible: modelData.category !== ""; width: parent.width; elide: Text.ElideRight; font.pixelSize: 11; color: "#8E84A0"; text: modelData.category }
                                    }
                                    Rectangle {
                                        id: badge
                                        visible: modelData.badge !== ""
                                        anchors.right: parent.right
                                        anchors.rightMargin: 10
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: badgeText.implicitWidth + 12
                                        height: 20
                                        radius: 10
                                        color: "#221A2E"
                                        Text { id: badgeText; anchors.centerIn: parent; font.pixelSize: 11; color: "#C9C1D6"; text: modelData.badge }
                                    }
                                }
                                TapHandler { onTapped: screen.vm.onChannelTap(index) }
                            }
                        }
                    }
                    Rectangle { visible: screen.wide; width: 1; height: parent.height; color: Theme.hairline }

                    CatchupPane {
                        visible: screen.wide || screen.vm.paneOpen
                        width: !visible ? 0 : screen.wide ? parent.width - 200 - 300 - 2 : parent.width
                        height: parent.height
                        vm: screen.vm
                    }
                }
            }
        }
    }
}
