import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/guide/qml"
import "qrc:/widgets/library/qml"

// My Library: header (back, title, tab segments with counts, sort), the grid in sections,
// the footer with caption and hint. Follows the reading direction; draws its view model.
Rectangle {
    id: screen
    required property QtObject viewModel
    readonly property QtObject vm: viewModel
    readonly property var m: vm.metrics
    readonly property var h: vm.header
    color: Theme.background

    ScaledCanvas {
        id: scaled
        anchors.fill: parent
        onWidthChanged: report()
        onHeightChanged: report()
        Component.onCompleted: report()
        function report() {
            screen.vm.setLayout(width / factor, height / factor, screen.width, screen.height, 1.0)
        }

        Item {
            id: page
            anchors.fill: parent

            // ---- header ----
            Item {
                id: header
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: screen.m.sidePadding || 32
                anchors.rightMargin: screen.m.sidePadding || 32
                height: screen.m.headerHeight || 64
                readonly property bool twoRow: screen.m.twoRowHeader === true
                readonly property bool hasItems: screen.h.hasItems === true

                Row {
                    id: topRow
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    height: header.twoRow ? (screen.m.compact ? 48 : 52) : parent.height
                    spacing: header.twoRow ? 12 : (screen.m.tv ? 18 : 14)

                    TovraBackChip {
                        id: backChip
                        objectName: "library-back"
                        anchors.verticalCenter: parent.verticalCenter
                        size: screen.m.backSize || 42
                        focused: screen.vm.headerFocus === 0
                        accessibleName: screen.h.backLabel || ""
                        TapHandler { onTapped: screen.vm.tapBack() }
                    }
                    TovraText {
                        id: title
                        visible: header.twoRow || screen.m.showTitle === true
                        anchors.verticalCenter: parent.verticalCenter
                        width: header.twoRow ? Math.max(0, topRow.width - backChip.width - topRow.spacing
                                                        - (header.hasItems ? sortTop.width + 12 : 0) - cluster.width - 12)
                                             : Math.min(280, titleProbe.implicitWidth + 1)
                        role: "title"
                        font.pixelSize: screen.m.titleSize || 21
                        font.weight: Font.Bold
                        elide: Text.ElideRight
                        text: screen.h.title || ""
                    }
                    TovraText {
                        id: titleProbe
                        visible: false
                        role: "title"
                        font.pixelSize: title.font.pixelSize
                        font.weight: Font.Bold
                        text: title.text
                    }
                    Item { visible: !header.twoRow && title.visible; width: screen.m.tv ? 10 : 6; height: 1 }
                    Repeater {
                        model: !header.twoRow && header.hasItems ? screen.h.segments : []
                        LibrarySegment {
                            anchors.verticalCenter: parent.verticalCenter
                            seg: modelData
                            height: screen.m.pillHeight || 40
                            fontSize: screen.m.segmentSize || 14
                            focused: screen.vm.headerFocus === index + 1
                            onTapped: screen.vm.tapTab(index)
                        }
                    }
                }
                LibrarySortPill {
                    id: sortTop
                    objectName: "library-sort"
                    visible: header.hasItems
                    anchors.right: cluster.left
                    anchors.rightMargin: 12
                    y: (topRow.height - height) / 2
                    height: screen.m.pillHeight || 40
                    label: screen.h.sortLabel || ""
                    focused: screen.vm.headerFocus === 5
                    onTapped: screen.vm.tapSort()
                }
                AppStatusCluster {
                    id: cluster
                    anchors.right: parent.right
                    y: (topRow.height - height) / 2
                    // The headers' trailing cluster: the clock, no status chips.
                    showStatus: false
                    status: screen.vm.appStatus
                }
                Row {
                    id: segRow
                    visible: header.twoRow && header.hasItems
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: topRow.bottom
                    anchors.topMargin: 8
                    height: 44
                    spacing: 8
                    Repeater {
                        model: segRow.visible ? screen.h.segments : []
                        LibrarySegment {
                            width: (segRow.width - 24) / 4
                            seg: modelData
                            height: screen.m.pillHeight || 40
                            fontSize: screen.m.segmentSize || 14
                            focused: screen.vm.headerFocus === index + 1
                            onTapped: screen.vm.tapTab(index)
                        }
                    }
                }
            }

            // ---- content: the tiles come in with the staggered entrance ----
            StaggerGroup {
                id: content
                objectName: "library-stagger"
                anchors.top: header.bottom
                anchors.bottom: footer.visible ? footer.top : parent.bottom
                anchors.left: parent.left
                anchors.right: parent.right

                Flickable {
                    id: flick
                    objectName: "libraryGrid"
                    anchors.fill: parent
                    clip: true
                    visible: screen.vm.empty.visible !== true
                    contentWidth: width
                    contentHeight: screen.vm.contentHeight
                    boundsBehavior: Flickable.StopAtBounds
                    // The view model places the grid; a wheel or a drag moves it too, and tells
                    // the view model where it left it so the next reveal starts from there.
                    Behavior on contentY { enabled: Motion.full; NumberAnimation { id: follow; duration: 140; easing.type: Easing.OutCubic } }
                    onContentYChanged: if (!follow.running && Math.abs(contentY - screen.vm.scrollY) > 0.5) screen.vm.scrolledTo(contentY)
                    onHeightChanged: screen.vm.setViewport(height)
                    Component.onCompleted: {
                        screen.vm.setViewport(height)
                        contentY = screen.vm.scrollY
                    }
                    Connections {
                        target: screen.vm
                        function onScrollChanged() { flick.contentY = screen.vm.scrollY }
                    }

                    Column {
                        width: flick.width
                        topPadding: 16
                        bottomPadding: 24
                        Repeater {
                            model: screen.vm.sections
                            Column {
                                id: section
                                required property var modelData
                                width: flick.width
                                Item { width: 1; height: section.modelData.space }
                                Item {
                                    visible: section.modelData.grouped
                                    width: parent.width
                                    height: visible ? (screen.m.sectionHeaderHeight || 40) : 0
                                    Row {
                                        anchors.left: parent.left
                                        anchors.leftMargin: screen.m.sidePadding || 32
                                        anchors.verticalCenter: parent.verticalCenter
                                        spacing: 8
                                        KitIcon {
                                            size: 18
                                            color: Theme.accent
                                            name: section.modelData.tab === "movies" ? "movie"
                                                  : section.modelData.tab === "series" ? "video_library" : "live_tv"
                                        }
                                        TovraText {
                                            anchors.verticalCenter: parent.verticalCenter
                                            role: "title"
                                            font.pixelSize: 16
                                            font.weight: Font.Bold
                                            font.letterSpacing: 0.2
                                            text: section.modelData.label
                                        }
                                        TovraText {
                                            anchors.verticalCenter: parent.verticalCenter
                                            role: "label"
                                            font.pixelSize: 12
                                            color: Theme.textMuted
                                            text: String(section.modelData.count)
                                        }
                                    }
                                }
                                Grid {
                                    anchors.left: parent.left
                                    anchors.right: parent.right
                                    anchors.leftMargin: screen.m.sidePadding || 32
                                    anchors.rightMargin: screen.m.sidePadding || 32
                                    columns: section.modelData.columns
                                    spacing: screen.m.gap || 12
                                    Repeater {
                                        model: section.modelData.tiles
                                        StaggerItem {
                                            id: stagger
                                            required property var modelData
                                            objectName: "stg:" + modelData.url
                                            index: modelData.index
                                            scrimColor: Theme.background
                                            scrimRadius: 12
                                            width: section.modelData.tileWidth
                                            height: section.modelData.extent
                                            // Only tiles within the viewport and its margin are built;
                                            // the others keep their place empty.
                                            readonly property real reach: screen.m.prebuild || 800
                                            readonly property bool near: stagger.modelData.top + stagger.height > flick.contentY - reach
                                                                         && stagger.modelData.top < flick.contentY + flick.height + reach
                                            Loader {
                                                anchors.fill: parent
                                                active: stagger.near
                                                sourceComponent: LibraryTile {
                                                    objectName: "library-tile"
                                                    data_: stagger.modelData
                                                    m: screen.m
                                                    focused: screen.vm.focusIndex === stagger.modelData.index && screen.vm.headerFocus < 0
                                                    onTapped: screen.vm.tapTile(stagger.modelData.index)
                                                    onHeld: screen.vm.holdTile(stagger.modelData.index)
                                                }
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }

                // ---- empty ----
                Column {
                    objectName: "libraryEmpty"
                    visible: screen.vm.empty.visible === true
                    anchors.centerIn: parent
                    width: Math.min(440, page.width - 64)
                    spacing: 0
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 96; height: 96; radius: 48
                        color: Theme.card
                        border.width: 1
                        border.color: Theme.hairline
                        KitIcon { anchors.centerIn: parent; name: "favorite_border"; size: 44; color: Theme.accent }
                    }
                    Item { width: 1; height: 20 }
                    TovraText {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        role: "title"
                        font.pixelSize: 20
                        font.weight: Font.Bold
                        wrapMode: Text.WordWrap
                        text: screen.vm.empty.title || ""
                    }
                    Item { width: 1; height: 8 }
                    TovraText {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        role: "body"
                        font.pixelSize: 14
                        heightFactor: 1.5
                        color: Theme.textMuted
                        wrapMode: Text.WordWrap
                        text: screen.vm.empty.body || ""
                    }
                }
            }

            // ---- footer ----
            Item {
                id: footer
                visible: screen.vm.footer.visible === true
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.leftMargin: screen.m.sidePadding || 32
                anchors.rightMargin: screen.m.sidePadding || 32
                height: 28
                TovraText {
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width / 3
                    role: "label"
                    font.pixelSize: 12
                    color: Theme.textMuted
                    elide: Text.ElideRight
                    text: screen.vm.footer.caption || ""
                }
                TovraText {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width * 2 / 3
                    horizontalAlignment: Text.AlignRight
                    role: "label"
                    font.pixelSize: 12
                    color: Theme.textMuted
                    elide: Text.ElideRight
                    text: screen.vm.footer.hint || ""
                }
            }
        }
    }
}
