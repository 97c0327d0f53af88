import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/home/qml"
import "qrc:/widgets/home/qml/HomeV2Paint.js" as Paint

// The phone home: one vertically scrolling page (hero over the backdrop with header, pill,
// banner, hero text and actions; the 2×2 section tiles; the "Recently Watched" rail; the
// footer), in a portrait and a landscape arrangement. Sizes are the phone unit U of the
// view model's phone plan.
Item {
    id: ph
    required property QtObject viewModel
    readonly property var p: viewModel.phone
    readonly property real pu: p.U
    readonly property real ps: p.S
    readonly property bool landscape: p.landscape
    readonly property real pad: p.sidePad
    readonly property int focusId: viewModel.focusId
    readonly property var texts: viewModel.texts
    readonly property var acts: viewModel.actions
    readonly property var heroText: viewModel.heroText
    readonly property var rail: viewModel.rail
    readonly property real c: Math.min(Math.max(pu, 1), 1.2)
    readonly property real k: Math.min(Math.max(pu, 1), 1.15)

    // Brings a section into view after a focus move.
    onFocusIdChanged: Qt.callLater(reveal)
    function reveal() {
        var target = focusId < 0 ? railSection : (focusId >= 0 && focusId <= 3 ? (ph.landscape ? landscapeTiles : portraitTiles) : heroSection)
        if (!target || !target.visible)
            return
        var top = target.mapToItem(page.contentItem, 0, 0).y
        var bottom = top + target.height
        var y = page.contentY
        if (top < y) y = top
        else if (bottom > y + page.height) y = Math.min(top, bottom - page.height)
        y = Math.max(0, Math.min(y, page.contentHeight - page.height))
        if (Motion.full) { pageScroll.to = y; pageScroll.restart() } else page.contentY = y
    }

    Rectangle { anchors.fill: parent; color: "#0B0812" }

    Flickable {
        id: page
        objectName: "homePhonePage"
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(column.implicitHeight + (footer.visible ? footer.implicitHeight + 24 * ph.pu : 0), height)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        NumberAnimation { id: pageScroll; target: page; property: "contentY"; duration: 180; easing.type: Easing.InOutQuad }

        Column {
            id: column
            width: page.width
            // ---- hero section ----
            Item {
                id: heroSection
                objectName: "homeV2Phone.hero"
                width: parent.width
                height: Math.max(ph.p.heroHeight, heroContent.implicitHeight + 4 * ph.pu + (ph.landscape ? 16 : 14) * ph.pu)
                HomeHeroArt {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    height: parent.height
                    art: ph.viewModel.heroArt
                    viewModel: ph.viewModel
                    tv: false
                    landscape: ph.landscape
                    pageWidth: ph.width
                    pageHeight: ph.height
                    phoneScale: ph.pu
                }
                Column {
                    id: heroContent
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.leftMargin: ph.pad
                    anchors.rightMargin: ph.pad
                    anchors.topMargin: 4 * ph.pu
                    // Header row.
                    Item {
                        id: header
                        width: parent.width
                        height: 48 * ph.c
                        Row {
                            id: brand
                            anchors.left: parent.left
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 10 * ph.pu
                            readonly property real room: ph.landscape && ph.p.pill.label !== undefined ? ph.p.brandWidth
                                                         : Math.max(0, header.width - buttons.width - 8 * ph.pu)
                            scale: implicitWidth > room && implicitWidth > 0 ? Math.max(0.05, room / implicitWidth) : 1
                            transformOrigin: LayoutMirroring.enabled ? Item.Right : Item.Left
                            HomeMark { anchors.verticalCenter: parent.verticalCenter; size: 28 * ph.pu }
                            TovraText {
                                anchors.verticalCenter: parent.verticalCenter
                                textFormat: Text.StyledText
                                text: ph.p.brandHead.replace(/&/g, "&amp;").replace(/</g, "&lt;")
                                    + (ph.p.brandTail !== "" ? "<font color=\"" + Qt.tint(Theme.accent, "#14FFFFFF") + "\">" + ph.p.brandTail + "</font>" : "")
                                font.family: Theme.textFamily
                                font.weight: Font.Bold
                                font.pixelSize: 19 * ph.pu
                                font.letterSpacing: -0.2
                                color: "#FFFFFF"
                            }
                        }
                        HomePhonePill {
                            visible: ph.landscape && ph.p.pill.label !== undefined
                            anchors.left: parent.left
                            anchors.leftMargin: ph.p.brandWidth + ph.p.pillGap
                            anchors.verticalCenter: parent.verticalCenter
                            model: ph.p.pill
                            pu: ph.pu
                            ps: ph.ps
                            focusId: ph.focusId
                            maxWidth: Math.max(0, header.width - ph.p.brandWidth - ph.p.pillGap - 8 * ph.pu - buttons.width)
                            onTapped: id => ph.viewModel.tap(id)
                        }
                        Row {
                            id: buttons
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            Item {
                                visible: ph.viewModel.chip.visible === true
                                width: 48 * ph.c
                                height: width
                                HomePlaylistChip {
                                    anchors.centerIn: parent
                                    model: ph.viewModel.chip
                                    focused: ph.focusId === 22
                                    onTapped: ph.viewModel.tap(22)
                                }
                            }
                            Repeater {
                                model: [{ id: 35, icon: "search", label: ph.texts.search, dim: ph.viewModel.tiles[0].unavailable === true },
                                        { id: 20, icon: "settings", label: ph.texts.settings, dim: false }]
                                Item {
                                    required property var modelData
                                    width: 48 * ph.c
                                    height: width
                                    HomeV2IconButton {
                                        anchors.centerIn: parent
                                        controlId: modelData.id
                                        focusId: ph.focusId
                                        diameter: 40 * ph.pu
                                        iconSize: 24 * ph.pu
                                        strength: ph.ps
                                        icon: modelData.icon
                                        label: modelData.label
                                        dimmed: modelData.dim
                                        onTapped: id => ph.viewModel.tap(id)
                                    }
                                }
                            }
                        }
                    }
                    // Pill row (portrait).
                    Item {
                        visible: !ph.landscape && ph.p.pill.label !== undefined
                        width: parent.width
                        height: 48 * Math.min(Math.max(ph.pu, 1), 1.35)
                        HomePhonePill {
                            anchors.left: parent.left
                            anchors.verticalCenter: parent.verticalCenter
                            model: ph.p.pill
                            pu: ph.pu
                            ps: ph.ps
                            focusId: ph.focusId
                            maxWidth: parent.width
                            onTapped: id => ph.viewModel.tap(id)
                        }
                    }
                    Column {
                        id: banners
                        objectName: "homeBanners"
                        width: parent.width
                        topPadding: ph.viewModel.banners.length > 0 ? 4 * ph.pu : 0
                        bottomPadding: topPadding
                        spacing: 6 * ph.pu
                        Repeater {
                            model: ph.viewModel.banners
                            HomeBannerView {
                                required property var modelData
                                width: banners.width
                                model: modelData
                                u: ph.ps * 1.4
                                onRetry: ph.viewModel.retry()
                            }
                        }
                    }
                    // Portrait: space then the hero texts at the bottom. Landscape: drop then the
                    // two halves.
                    Item {
                        width: 1
                        height: ph.landscape ? ph.p.tilesDrop
                              : Math.max(18 * ph.pu, ph.p.heroHeight - 4 * ph.pu - 14 * ph.pu - header.height
                                         - (ph.landscape || ph.p.pill.label === undefined ? 0 : 48 * Math.min(Math.max(ph.pu, 1), 1.35))
                                         - banners.height - heroBottom.height)
                    }
                    Row {
                        id: heroRow
                        width: parent.width
                        spacing: 20 * ph.pu
                        Column {
                            id: heroBottom
                            width: ph.landscape ? (parent.width - parent.spacing) / 2 : parent.width
                            anchors.bottom: ph.landscape ? parent.bottom : undefined
                            visible: !ph.heroText.pending
                            spacing: 14 * ph.pu
                            HomeV2HeroText {
                                width: parent.width
                                height: implicitHeight
                                maxHeight: Infinity
                                viewModel: ph.viewModel
                                label: ph.heroText.label
                                title: ph.heroText.title
                                detail: ph.heroText.detail
                                u: ph.pu
                                labelSize: 12 * ph.pu
                                titleSize: ph.p.titleSize
                                detailSize: 14 * ph.pu
                                labelGap: 6 * ph.pu
                                detailGap: 6 * ph.pu
                                detailLines: 2
                            }
                            HomeV2Button {
                                visible: ph.acts.hero
                                width: parent.width
                                controlId: 40
                                primary: true
                                fill: true
                                buttonHeight: 54 * ph.k
                                focusId: ph.focusId
                                u: ph.ps
                                label: ph.texts.resumeWord
                                progress: ph.viewModel.hero.progress
                                onTapped: id => ph.viewModel.tap(id)
                            }
                            Row {
                                width: parent.width
                                spacing: 10 * ph.pu
                                HomeV2Button {
                                    width: ph.acts.catchup ? (parent.width - parent.spacing) / 2 : parent.width
                                    controlId: 10
                                    fill: true
                                    buttonHeight: 48 * ph.k
                                    focusId: ph.focusId
                                    u: ph.ps
                                    icon: "calendar_view_week"
                                    label: ph.texts.tvGuide
                                    available: ph.acts.guide
                                    onTapped: id => ph.viewModel.tap(id)
                                }
                                HomeV2Button {
                                    visible: ph.acts.catchup
                                    width: (parent.width - parent.spacing) / 2
                                    controlId: 11
                                    fill: true
                                    buttonHeight: 48 * ph.k
                                    focusId: ph.focusId
                                    u: ph.ps
                                    icon: "history"
                                    label: ph.texts.catchupTitle
                                    onTapped: id => ph.viewModel.tap(id)
                                }
                            }
                        }
                        HomePhoneTiles {
                            id: landscapeTiles
                            objectName: "homeV2Phone.tiles"
                            visible: ph.landscape
                            width: (parent.width - parent.spacing) / 2
                            viewModel: ph.viewModel
                            pu: ph.pu
                            ps: ph.ps
                            gap: ph.p.tileGap
                            landscape: true
                        }
                    }
                }
            }
            // ---- tiles (portrait) ----
            Item { width: 1; height: 4 * ph.pu; visible: !ph.landscape }
            HomePhoneTiles {
                id: portraitTiles
                objectName: "homeV2Phone.tiles"
                visible: !ph.landscape
                x: ph.pad
                width: parent.width - 2 * ph.pad
                viewModel: ph.viewModel
                pu: ph.pu
                ps: ph.ps
                gap: ph.p.tileGap
                landscape: false
            }
            // ---- rail ----
            Item { width: 1; height: (ph.landscape ? 4 : 18) * ph.pu; visible: ph.rail.length > 0 }
            Column {
                id: railSection
                objectName: "homeV2Phone.rail"
                visible: ph.rail.length > 0
                width: parent.width
                Item {
                    width: parent.width
                    height: 48 * Math.min(Math.max(ph.pu, 1), 1.1)
                    TovraText {
                        anchors.left: parent.left
                        anchors.leftMargin: ph.p.rail.startInset
                        anchors.right: phoneSeeAll.left
                        anchors.verticalCenter: parent.verticalCenter
                        text: ph.texts.recentlyWatched
                        font.family: Theme.textFamily
                        font.weight: Font.DemiBold
                        font.pixelSize: 19 * ph.pu
                        heightFactor: 1.2
                        color: "#FFFFFF"
                        elide: Text.ElideRight
                    }
                    HomeV2SeeAll {
                        id: phoneSeeAll
                        anchors.right: parent.right
                        anchors.rightMargin: ph.pad - 6 * ph.pu
                        anchors.verticalCenter: parent.verticalCenter
                        controlId: -1 - ph.rail.length
                        focusId: ph.focusId
                        label: ph.texts.seeAll
                        u: ph.ps
                        boxHeight: 36 * ph.pu
                        labelSize: 14 * ph.pu
                        chevronSize: 22 * ph.pu
                        startPad: 12 * ph.pu
                        endPad: 6 * ph.pu
                        available: ph.acts.seeAll
                        onTapped: id => ph.viewModel.tap(id)
                    }
                }
                HomeV2RailRow {
                    width: parent.width
                    height: ph.p.rail.listHeight
                    viewModel: ph.viewModel
                    items: ph.rail
                    margin: ph.p.rail.startInset
                    endInset: ph.p.rail.endInset
                    gap: 12 * ph.pu
                    clipInset: 0
                    itemWidth: ph.p.rail.cardW
                    artHeight: ph.p.rail.artH
                    offset: ph.viewModel.phoneRailOffset
                    u: ph.ps
                    titleSize: Math.max(12, 21 * ph.ps)
                    subSize: Math.max(11, 17.5 * ph.ps)
                    focusId: ph.focusId
                }
            }
        }
        TovraText {
            id: footer
            objectName: "homeFooter"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, page.width - 2 * ph.pad)
            y: Math.max(column.implicitHeight + 12 * ph.pu, page.contentHeight - implicitHeight - 12 * ph.pu)
            visible: text !== ""
            text: ph.viewModel.footer
            font.family: Theme.textFamily
            font.pixelSize: 11 * ph.pu
            color: Qt.rgba(0xB3 / 255, 0xA9 / 255, 0xC4 / 255, 0.7)
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
