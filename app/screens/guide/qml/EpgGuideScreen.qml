import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/guide/qml"

// The programme guide: header with detail pane and chips, the search strip, then the gate
// body or the category rail and the time grid. The screen is laid out left to right in every
// language, header included; only the gate body, the update chip's text and caption, the
// search strip and its results follow the reading direction. Draws its view model, nothing more.
Rectangle {
    id: screen
    required property QtObject viewModel
    readonly property QtObject vm: viewModel
    readonly property bool ambientRtl: Qt.application.layoutDirection === Qt.RightToLeft || parent && parent.LayoutMirroring.enabled
    color: "#0B0812"

    ScaledCanvas {
        id: scaled
        anchors.fill: parent
        LayoutMirroring.enabled: false
        LayoutMirroring.childrenInherit: true

        Item {
            id: page
            anchors.fill: parent
            readonly property real w: width

            // ---- header ----
            Item {
                id: header
                objectName: "guideHeader"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                height: 72
                readonly property var h: screen.vm.header
                readonly property bool chipCompact: h.chipShown && width < 1100
                readonly property bool detailCompact: chipCompact || width < 700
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
                    TapHandler { onTapped: screen.vm.leaveGuide() }
                }
                KitIcon {
                    id: guideIcon
                    anchors.left: back.right
                    anchors.leftMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    name: "calendar_view_day"
                    size: 22
                    color: Theme.accent
                }
                TovraText {
                    id: title
                    anchors.left: guideIcon.right
                    anchors.leftMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    role: "titleLarge"
                    font.pixelSize: 20
                    font.bold: true
                    text: header.h.title
                }
                Rectangle {
                    id: divider
                    anchors.left: title.right
                    anchors.leftMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    width: 1
                    height: 36
                    color: Theme.hairline
                }
                // Detail pane.
                Column {
                    id: detailPane
                    objectName: "guideDetail"
                    anchors.left: divider.right
                    anchors.leftMargin: 14
                    anchors.right: chips.left
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 1
                    readonly property var d: screen.vm.detail
                    visible: d.title !== undefined
                    Row {
                        width: parent.width
                        spacing: 8
                        TovraText {
                            id: detailTitle
                            width: Math.min(implicitWidth, parent.width - detailTime.width - 8)
                            elide: Text.ElideRight
                            font.pixelSize: 15
                            font.bold: true
                            heightFactor: 1.25
                            color: "#FFFFFF"
                            text: detailPane.d.title || ""
                        }
                        TovraText {
                            id: detailTime
                            font.pixelSize: 13
                            heightFactor: 1.25
                            color: "#B8AECB"
                            text: detailPane.d.time || ""
                        }
                    }
                    Row {
                        width: parent.width
                        spacing: 8
                        TovraText {
                            width: Math.min(implicitWidth, parent.width - (liveBadge.visible ? liveBadge.width + 160 : 0))
                            elide: Text.ElideRight
                            font.pixelSize: 13
                            color: "#B8AECB"
                            text: detailPane.d.channel || ""
                        }
                        Rectangle {
                            id: liveBadge
                            visible: detailPane.d.live === true
                            width: liveText.implicitWidth + 10
                            height: 18
                            radius: 4
                            color: "#33E53935"
                            anchors.verticalCenter: parent.verticalCenter
                            Text { id: liveText; anchors.centerIn: parent; text: detailPane.d.liveBadge || ""; color: "#FF6B6B"; font.pixelSize: 11; font.bold: true }
                        }
                        Rectangle {
                            visible: detailPane.d.live === true && !header.detailCompact
                            width: 140
                            height: 3
                            anchors.verticalCenter: parent.verticalCenter
                            color: "#2A2238"
                            Rectangle { height: parent.height; width: parent.width * Math.max(0.02, Math.min(1, detailPane.d.progress || 0)); color: Theme.accent }
                        }
                    }
                    TovraText {
                        width: parent.width
                        elide: Text.ElideRight
                        font.pixelSize: 13
                        color: detailPane.d.dim ? "#6E6380" : "#C9C1D6"
                        text: detailPane.d.description || ""
                    }
                }
                Row {
                    id: chips
                    anchors.right: clock.left
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 10
                    GuideChip {
                        objectName: "guideNowChip"
                        icon: "schedule"
                        label: header.h.now
                        focused: screen.vm.zone === "header" && screen.vm.headerCursor === 1
                        onTapped: screen.vm.jumpToNow()
                    }
                    GuideChip {
                        objectName: "guide-update-chip"
                        visible: header.h.chipShown === true
                        icon: header.h.updating ? "close" : "sync"
                        label: header.h.chipLabel
                        maxWidth: header.chipCompact ? 96 : 150
                        rtl: screen.ambientRtl
                        focused: screen.vm.zone === "header" && screen.vm.headerCursor === 2
                        onTapped: screen.vm.toggleUpdate()
                    }
                }
                Column {
                    id: clock
                    anchors.right: parent.right
                    anchors.rightMargin: 20
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Loader {
                        anchors.right: parent.right
                        sourceComponent: header.width >= 960 ? clockChip : clockText
                    }
                    TovraText {
                        objectName: "guide-updated"
                        anchors.right: parent.right
                        visible: text !== "" && header.width >= 1100
                        width: Math.min(implicitWidth, 170)
                        elide: Text.ElideRight
                        font.pixelSize: 11
                        color: header.h.stale ? "#E0A030" : "#8E84A0"
                        text: header.h.caption || ""
                        // Under the clock at its right edge in every language; the text itself
                        // reads in the language's direction.
                        horizontalAlignment: screen.ambientRtl ? Text.AlignRight : Text.AlignLeft
                    }
                }
                // On the 24-hour clock, as the times of the grid are.
                Component { id: clockChip; AppClockChip { use24h: true } }
                Component { id: clockText; AppClockText { objectName: "clockText"; use24h: true } }
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.hairline }
            }

            // ---- search strip ----
            Item {
                id: strip
                objectName: "guideSearchStrip"
                anchors.top: header.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                height: screen.vm.searchEnabled ? (page.height < 420 ? 40 : 44) : 0
                visible: screen.vm.searchEnabled
                LayoutMirroring.enabled: screen.ambientRtl
                LayoutMirroring.childrenInherit: true
                TvSearchField {
                    id: field
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(520, parent.width - 32)
                    field: screen.vm.searchField
                }
                Rectangle {
                    objectName: "guide-search-clear-ring"
                    visible: screen.vm.clearRing
                    anchors.right: field.right
                    anchors.verticalCenter: field.verticalCenter
                    width: 30
                    height: 30
                    radius: 15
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
                TapHandler { onTapped: screen.vm.onBodyPointer() }

                GuideGateBody {
                    anchors.fill: parent
                    visible: screen.vm.gate !== "ready"
                    vm: screen.vm
                    rtl: screen.ambientRtl
                }

                Row {
                    anchors.fill: parent
                    visible: screen.vm.gate === "ready"

                    // Category rail.
                    Item {
                        id: rail
                        objectName: "guideRail"
                        width: 200
                        height: parent.height
                        readonly property bool active: screen.vm.zone === "rail"
                        opacity: active ? 1 : 0.5
                        Behavior on opacity { NumberAnimation { duration: Motion.d(90) } }
                        Rectangle { anchors.fill: parent; color: Theme.accent; opacity: rail.active ? 0.06 : 0 }
                        Rectangle { width: 3; height: parent.height; color: Theme.accent; visible: rail.active }
                        TovraText {
                            x: 14
                            height: 28
                            verticalAlignment: Text.AlignVCenter
                            font.pixelSize: 12
                            font.bold: true
                            color: "#8E84A0"
                            text: header.h.categories || ""
                        }
                        ListView {
                            id: railList
                            y: 28
                            width: parent.width
                            height: parent.height - 28
                            clip: true
                            interactive: false
                            topMargin: 4
                            bottomMargin: 4
                            leftMargin: 4
                            rightMargin: 4
                            model: screen.vm.categories
                            contentY: screen.vm.railOffset - topMargin
                            cacheBuffer: 600
                            Component.onCompleted: screen.vm.setViewports(0, height, 0)
                            onHeightChanged: screen.vm.setViewports(0, height, 0)
                            delegate: Item {
                                required property int index
                                required property var modelData
                                width: railList.width - 8
                                height: 45
                                readonly property bool foc: screen.vm.zone === "rail" && screen.vm.railCursor === index
                                readonly property bool sel: screen.vm.currentCategory === index
                                Rectangle {
                                    width: parent.width
                                    height: 44
                                    radius: 8
                                    color: parent.foc ? Theme.accent : parent.sel ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.16) : "transparent"
                                    TovraText {
                                        anchors.left: parent.left
                                        anchors.leftMargin: 12
                                        anchors.right: count.left
                                        anchors.rightMargin: 6
                                        anchors.verticalCenter: parent.verticalCenter
                                        elide: Text.ElideRight
                                        font.pixelSize: 14
                                        font.weight: parent.parent.foc || parent.parent.sel ? Font.DemiBold : Font.Normal
                                        color: parent.parent.foc ? "#120B1C" : parent.parent.sel ? Theme.accent : "#C9C1D6"
                                        text: modelData.label
                                    }
                                    Text {
                                        id: count
                                        anchors.right: parent.right
                                        anchors.rightMargin: 12
                                        anchors.verticalCenter: parent.verticalCenter
                                        font.pixelSize: 12
                                        color: parent.parent.foc ? "#120B1C" : "#8E84A0"
                                        text: modelData.count
                                    }
                                }
                                TapHandler { onTapped: screen.vm.onRailTap(index) }
                            }
                        }
                    }
                    Rectangle { width: 1; height: parent.height; color: Theme.hairline }

                    // Time grid.
                    Item {
                        id: grid
                        objectName: "guideGrid"
                        width: parent.width - 201
                        height: parent.height
                        Component.onCompleted: screen.vm.setGridWidth(width)
                        onWidthChanged: screen.vm.setGridWidth(width)
                        readonly property real k: Math.max(1, width - 148) / screen.vm.span

                        Rectangle { anchors.fill: parent; color: Theme.accent; opacity: screen.vm.zone === "grid" ? 0.04 : 0 }
                        Rectangle { width: 3; height: parent.height; color: Theme.accent; visible: screen.vm.zone === "grid" }

                        Item {
                            id: topRow
                            width: parent.width
                            height: 28
                            Row {
                                width: 148
                                height: parent.height
                                spacing: 6
                                leftPadding: 10
                                TovraText {
                                    width: Math.min(implicitWidth, 100)
                                    elide: Text.ElideRight
                                    anchors.verticalCenter: parent.verticalCenter
                                    font.pixelSize: 12
                                    font.bold: true
                                    color: Theme.accent
                                    text: screen.vm.categoryLabel
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    font.pixelSize: 11
                                    color: "#8E84A0"
                                    text: screen.vm.rows.length
                                }
                            }
                            Item {
                                id: axis
                                objectName: "guideAxis"
                                x: 148
                                width: parent.width - 148
                                height: parent.height
                                clip: true
                                // A label starts 6 px after its tick and ends 4 px before the next
                                // one. When the widest does not fit its half hour (a narrow grid, a
                                // long day name or date) the labels get smaller, down to 10 px, and
                                // a day that still does not fit is cut short: its time always shows.
                                readonly property var ticks: screen.vm.axisTicks
                                readonly property real labelRoom: ticks.length > 0 ? ticks[0].room - 10 : 0
                                readonly property real labelSize: {
                                    let widest = 0
                                    for (let i = 0; i < ticks.length; ++i)
                                        widest = Math.max(widest, axisMetrics.advanceWidth(ticks[i].label))
                                    if (widest <= labelRoom || widest <= 0) return 12
                                    return Math.max(10, Math.floor(12 * labelRoom / widest))
                                }
                                Text { id: axisProbe; visible: false; font.pixelSize: 12 }
                                FontMetrics { id: axisMetrics; font: axisProbe.font }
                                Repeater {
                                    model: axis.ticks
                                    delegate: Item {
                                        id: tick
                                        required property var modelData
                                        x: modelData.x
                                        height: axis.height
                                        Rectangle { width: 1; height: parent.height; color: "#2A2238" }
                                        Row {
                                            x: 6
                                            anchors.verticalCenter: parent.verticalCenter
                                            Text {
                                                objectName: "guideAxisDay"
                                                visible: tick.modelData.day !== "" && width >= axis.labelSize
                                                width: Math.min(implicitWidth, Math.max(0, axis.labelRoom - time.implicitWidth))
                                                elide: Text.ElideRight
                                                text: tick.modelData.day
                                                color: "#B8AECB"
                                                font.pixelSize: axis.labelSize
                                            }
                                            Text {
                                                id: time
                                                objectName: "guideAxisTime"
                                                // The two blanks between the day and its time.
                                                text: (tick.modelData.day !== "" ? "\u00a0\u00a0" : "") + tick.modelData.time
                                                color: "#B8AECB"
                                                font.pixelSize: axis.labelSize
                                            }
                                        }
                                    }
                                }
                                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.hairline }
                            }
                        }

                        ListView {
                            id: rowsList
                            objectName: "guideRows"
                            y: 28
                            width: parent.width
                            height: parent.height - 28
                            clip: true
                            interactive: false
                            model: screen.vm.rows
                            contentY: screen.vm.gridOffset
                            cacheBuffer: screen.vm.header.lowTier ? 104 : 260
                            Component.onCompleted: screen.vm.setViewports(height, 0, 0)
                            onHeightChanged: screen.vm.setViewports(height, 0, 0)
                            delegate: GuideRowView {
                                required property int index
                                required property var modelData
                                width: rowsList.width
                                vm: screen.vm
                                rowIndex: index
                                row: modelData
                            }
                        }

                        // The now line.
                        Item {
                            anchors.fill: parent
                            visible: screen.vm.nowLineX >= 0
                            Rectangle {
                                x: screen.vm.nowLineX - 1
                                y: 28
                                width: 2
                                height: parent.height - 28
                                color: Theme.accent
                                opacity: 0.85
                            }
                            Rectangle {
                                x: screen.vm.nowLineX - 4
                                y: 20
                                width: 8
                                height: 8
                                radius: 4
                                color: Theme.accent
                            }
                        }
                    }
                }

                GuideSearchPanel {
                    anchors.fill: parent
                    vm: screen.vm
                    rtl: screen.ambientRtl
                }
            }
        }
    }
}
