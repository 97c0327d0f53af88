import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/home/qml"

// The TV and desktop home on its 1920×1080 grid scaled to the window: navigation bar, hero
// backdrop with its texts and actions, the four section tiles, the resume rail and the
// footer. Every position and size comes from the view model's plans; this view draws.
Item {
    id: tv
    required property QtObject viewModel
    readonly property real winW: width
    readonly property real winH: height
    readonly property real s: Math.min(winW / 1920, winH / 1080)
    readonly property real margin: 0.05 * winW
    readonly property int focusId: viewModel.focusId
    readonly property var texts: viewModel.texts
    readonly property var acts: viewModel.actions
    readonly property var nav: viewModel.nav
    readonly property var heroText: viewModel.heroText
    readonly property var rail: viewModel.rail
    readonly property var geo: viewModel.railGeometry
    readonly property real actionsTop: 0.434 * winH - 40 * s
    readonly property real heroTop: 0.118 * winH
    readonly property real heroHeight: Math.max(actionsTop - 34 * s - heroTop, 0)

    Rectangle { anchors.fill: parent; color: "#0B0812" }

    HomeHeroArt {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: Math.ceil(0.56 * tv.winH) + 3
        art: tv.viewModel.heroArt
        viewModel: tv.viewModel
        tv: true
        pageWidth: tv.winW
        pageHeight: tv.winH
        u: tv.s
    }

    // ---- hero block: banners, then the hero text at its bottom ----
    Item {
        id: heroBlock
        visible: !tv.heroText.pending || tv.viewModel.banners.length > 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: tv.margin
        anchors.rightMargin: tv.margin
        y: tv.heroTop
        height: tv.heroHeight
        readonly property real gap: tv.viewModel.banners.length > 0 ? Math.min(12 * tv.s, height) : 0
        Column {
            id: banners
            objectName: "homeBanners"
            anchors.left: parent.left
            width: Math.min(parent.width, 0.6 * tv.winW)
            spacing: 8 * tv.s
            Repeater {
                model: tv.viewModel.banners
                HomeBannerView {
                    required property var modelData
                    width: banners.width
                    model: modelData
                    u: tv.s
                    onRetry: tv.viewModel.retry()
                }
            }
        }
        HomeV2HeroText {
            visible: !tv.heroText.pending
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            width: Math.min(Math.max(0.4 * tv.winW, 0), 0.9 * tv.winW)
            height: Math.max(heroBlock.height - (tv.viewModel.banners.length > 0 ? Math.min(banners.height, heroBlock.height - heroBlock.gap) + heroBlock.gap : 0), 0)
            viewModel: tv.viewModel
            label: tv.heroText.label
            title: tv.heroText.title
            detail: tv.heroText.detail
            u: tv.s
        }
    }

    // ---- hero actions ----
    Row {
        visible: !tv.heroText.pending
        anchors.left: parent.left
        anchors.leftMargin: tv.margin
        y: tv.actionsTop + (80 * tv.s - height) / 2
        spacing: 20 * tv.s
        HomeV2Button {
            visible: tv.acts.hero
            controlId: 40
            primary: true
            focusId: tv.focusId
            u: tv.s
            label: tv.texts.resumeWord
            progress: tv.viewModel.hero.progress
            onTapped: id => tv.viewModel.tap(id)
        }
        HomeV2Button {
            controlId: 10
            focusId: tv.focusId
            u: tv.s
            icon: "calendar_view_week"
            label: tv.texts.tvGuide
            available: tv.acts.guide
            onTapped: id => tv.viewModel.tap(id)
        }
        HomeV2Button {
            visible: tv.acts.catchup
            controlId: 11
            focusId: tv.focusId
            u: tv.s
            icon: "history"
            label: tv.texts.catchupTitle
            onTapped: id => tv.viewModel.tap(id)
        }
    }

    // ---- section tiles ----
    Row {
        id: tiles
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: tv.margin
        anchors.rightMargin: tv.margin
        y: 0.519 * tv.winH
        height: 155 * tv.s
        spacing: 24 * tv.s
        Repeater {
            model: tv.viewModel.tiles
            HomeV2Tile {
                required property var modelData
                width: (tiles.width - 3 * tiles.spacing) / 4
                height: tiles.height
                model: modelData
                plan: tv.viewModel.tileLayout
                focusId: tv.focusId
                u: tv.s
                onTapped: id => tv.viewModel.tap(id)
            }
        }
    }

    // ---- resume rail ----
    Item {
        id: railHeading
        visible: tv.rail.length > 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: tv.margin
        anchors.rightMargin: tv.margin - Math.min(17 * tv.s, tv.margin)
        y: tv.geo.headingTop
        height: 48 * tv.s
        TovraText {
            anchors.left: parent.left
            anchors.right: seeAll.left
            anchors.verticalCenter: parent.verticalCenter
            text: tv.texts.recentlyWatched
            font.family: Theme.textFamily
            font.weight: Font.DemiBold
            font.pixelSize: Math.max(23 * tv.s, 14)
            heightFactor: 1.2
            color: "#FFFFFF"
            elide: Text.ElideRight
        }
        HomeV2SeeAll {
            id: seeAll
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            controlId: -1 - tv.rail.length
            focusId: tv.focusId
            label: tv.texts.seeAll
            u: tv.s
            available: tv.acts.seeAll
            onTapped: id => tv.viewModel.tap(id)
        }
    }
    HomeV2RailRow {
        visible: tv.rail.length > 0
        anchors.left: parent.left
        anchors.right: parent.right
        y: tv.geo.top
        height: tv.geo.itemH + tv.geo.textBlock + 10 * tv.s
        viewModel: tv.viewModel
        items: tv.rail
        margin: tv.geo.margin
        gap: tv.geo.gap
        itemWidth: tv.geo.itemW
        artHeight: tv.geo.itemH
        offset: tv.viewModel.railOffset
        u: tv.s
        focusId: tv.focusId
    }

    // ---- footer ----
    TovraText {
        objectName: "homeFooter"
        readonly property real railBottom: tv.rail.length > 0 ? tv.geo.bottom : -1
        readonly property real room: tv.winH - railBottom
        visible: text !== "" && (railBottom < 0 || room >= 2 + implicitHeight)
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, 0.9 * tv.winW)
        y: railBottom < 0 ? tv.winH - 0.014 * tv.winH - implicitHeight : railBottom + (room - implicitHeight) / 2
        text: tv.viewModel.footer
        font.family: Theme.textFamily
        font.pixelSize: Math.max(15 * tv.s, 11)
        color: Qt.rgba(0xB3 / 255, 0xA9 / 255, 0xC4 / 255, 0.7)
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
    }

    // ---- navigation bar ----
    Item {
        id: bar
        objectName: "homeNavBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: tv.margin
        anchors.rightMargin: tv.margin
        height: tv.nav.height
        y: 0.0669 * tv.winH - height / 2

        // Brand slot.
        Item {
            id: brandSlot
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: tv.nav.slot
            height: parent.height
            Row {
                id: brand
                objectName: "homeBrand"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                spacing: 24 * tv.s
                readonly property real room: brandSlot.width - 18 * tv.s
                scale: tv.nav.shrunk && implicitWidth > room ? Math.max(0.05, room / implicitWidth) : 1
                transformOrigin: LayoutMirroring.enabled ? Item.Right : Item.Left
                HomeMark {
                    objectName: "homeLogo"
                    anchors.verticalCenter: parent.verticalCenter
                    size: 44 * tv.s
                }
                TovraText {
                    objectName: "homeStoreName"
                    visible: tv.nav.wordmark
                    anchors.verticalCenter: parent.verticalCenter
                    width: tv.nav.shrunk ? implicitWidth : Math.min(implicitWidth, Math.max(0, brand.room - 44 * tv.s - 24 * tv.s))
                    textFormat: Text.StyledText
                    text: tv.nav.brandHead.replace(/&/g, "&amp;").replace(/</g, "&lt;")
                        + (tv.nav.brandTail !== "" ? "<font color=\"" + Qt.tint(Theme.accent, "#14FFFFFF") + "\">"
                           + tv.nav.brandTail.replace(/&/g, "&amp;").replace(/</g, "&lt;") + "</font>" : "")
                    font.family: Theme.textFamily
                    font.weight: Font.Bold
                    font.pixelSize: Math.max(29 * tv.s, 16)
                    font.letterSpacing: -0.2
                    color: "#FFFFFF"
                    elide: tv.nav.shrunk ? Text.ElideNone : Text.ElideRight
                }
            }
        }
        // Pill area.
        Item {
            id: pillArea
            anchors.left: brandSlot.right
            anchors.right: cluster.left
            anchors.verticalCenter: parent.verticalCenter
            height: parent.height
            HomeV2Pill {
                visible: tv.nav.pill !== undefined
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                width: tv.nav.pillWidth
                readonly property real room: pillArea.width - 24 * tv.s
                scale: room < width ? Math.max(0.1, room / width) : 1
                transformOrigin: LayoutMirroring.enabled ? Item.Right : Item.Left
                model: tv.nav.pill || ({})
                u: tv.s
                focusId: tv.focusId
                onTapped: id => tv.viewModel.tap(id)
            }
        }
        Row {
            id: cluster
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 0
            HomePlaylistChip {
                visible: tv.viewModel.chip.visible === true
                anchors.verticalCenter: parent.verticalCenter
                model: tv.viewModel.chip
                focused: tv.focusId === 22
                onTapped: tv.viewModel.tap(22)
            }
            Item { width: 12 * tv.s; height: 1; visible: tv.viewModel.chip.visible === true }
            HomeV2IconButton {
                anchors.verticalCenter: parent.verticalCenter
                controlId: 35
                focusId: tv.focusId
                diameter: 56 * tv.s
                iconSize: Math.max(30 * tv.s, 18)
                strength: tv.s
                icon: "search"
                label: tv.texts.search
                dimmed: tv.viewModel.tiles[0].unavailable === true || !tv.acts.search
                onTapped: id => tv.viewModel.tap(id)
            }
            Item { width: 26 * tv.s; height: 1 }
            HomeV2IconButton {
                anchors.verticalCenter: parent.verticalCenter
                controlId: 20
                focusId: tv.focusId
                diameter: 56 * tv.s
                iconSize: Math.max(30 * tv.s, 18)
                strength: tv.s
                icon: "settings"
                label: tv.texts.settings
                dimmed: !tv.acts.settings
                onTapped: id => tv.viewModel.tap(id)
            }
            Item { width: 40 * tv.s; height: 1 }
            AppClockText {
                anchors.verticalCenter: parent.verticalCenter
                font.pixelSize: Math.max(19 * tv.s, 11)
                color: "#B3A9C4"
            }
        }
    }
}
