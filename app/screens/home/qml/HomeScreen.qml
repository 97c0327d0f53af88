import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/home/qml"

// The home hub, TV layout: navigation bar, hero with its actions and the state banners,
// the four section tiles and the resume rail. Every size is a 1920×1080 design length times
// the view model's unit, so the layout scales with the window. The view model decides focus
// (focusId) and actions (tap); this view draws and forwards taps.
Item {
    id: home
    required property QtObject viewModel
    readonly property real u: viewModel.unit
    readonly property int focusId: viewModel.focusId
    readonly property var texts: viewModel.texts
    readonly property var acts: viewModel.actions
    readonly property real side: 72 * u

    onWidthChanged: viewModel.setWindowSize(width, height)
    onHeightChanged: viewModel.setWindowSize(width, height)
    Component.onCompleted: viewModel.setWindowSize(width, height)

    Rectangle {
        anchors.fill: parent
        color: Theme.background
        clip: true
        Rectangle {
            width: 1100 * home.u
            height: width
            radius: width / 2
            x: home.width - width * 0.6
            y: -width * 0.55
            color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.10)
        }
        Rectangle {
            width: 900 * home.u
            height: width
            radius: width / 2
            x: -width * 0.45
            y: home.height * 0.35
            color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.06)
        }
    }

    // ---- navigation bar ----
    Item {
        id: nav
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: 36 * home.u
        anchors.leftMargin: home.side
        anchors.rightMargin: home.side
        height: 80 * home.u

        Row {
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            spacing: 18 * home.u
            HomeLogo {
                objectName: "homeLogo"
                anchors.verticalCenter: parent.verticalCenter
                // The built-in mark: an image still on screen at exit keeps its texture past
                // the scene graph under Qt 6.4 (a leak report at every quit). The seller's
                // logo shows on the splash.
                source: ""
                size: 64 * home.u
                markSize: 64 * home.u
            }
            TovraText {
                objectName: "homeStoreName"
                anchors.verticalCenter: parent.verticalCenter
                text: home.viewModel.storeName
                font.family: Theme.displayFamily
                font.pixelSize: Math.max(36 * home.u, 18)
                font.weight: Font.Bold
                color: "#F4EFFA"
            }
        }
        Row {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 18 * home.u
            HomeStatusPill {
                visible: home.acts.pill && home.viewModel.status.label !== undefined
                anchors.verticalCenter: parent.verticalCenter
                model: home.viewModel.status
                u: home.u
                focused: home.focusId === 36
                onTapped: home.viewModel.tap(36)
            }
            HomePlaylistChip {
                visible: home.viewModel.chip.visible === true
                anchors.verticalCenter: parent.verticalCenter
                model: home.viewModel.chip
                focused: home.focusId === 22
                onTapped: home.viewModel.tap(22)
            }
            HomeButton {
                anchors.verticalCenter: parent.verticalCenter
                controlId: 35
                focusId: home.focusId
                u: home.u
                icon: "search"
                label: home.texts.search
                available: home.acts.search
                onTapped: id => home.viewModel.tap(id)
            }
            HomeButton {
                anchors.verticalCenter: parent.verticalCenter
                controlId: 20
                focusId: home.focusId
                u: home.u
                icon: "settings"
                label: home.texts.settings
                available: home.acts.settings
                onTapped: id => home.viewModel.tap(id)
            }
            AppClockChip {
                anchors.verticalCenter: parent.verticalCenter
                visible: home.width >= 520
            }
        }
    }

    // ---- hero and banners ----
    Item {
        id: heroArea
        anchors.top: nav.bottom
        anchors.bottom: tiles.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: home.side
        anchors.rightMargin: home.side
        anchors.topMargin: 28 * home.u
        anchors.bottomMargin: 36 * home.u

        Column {
            id: heroText
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width * 0.56
            spacing: 12 * home.u
            TovraText {
                width: parent.width
                text: (home.viewModel.hero.eyebrow || "").toUpperCase()
                font.pixelSize: Math.max(22 * home.u, 12)
                font.weight: Font.Bold
                font.letterSpacing: 2 * home.u
                color: Theme.accent
                elide: Text.ElideRight
            }
            TovraText {
                objectName: "heroTitle"
                width: parent.width
                text: home.viewModel.hero.title || ""
                font.family: Theme.displayFamily
                font.pixelSize: Math.max(64 * home.u, 24)
                font.weight: Font.Bold
                color: "#FFFFFF"
                elide: Text.ElideRight
            }
            TovraText {
                width: parent.width
                visible: text !== ""
                text: home.viewModel.hero.detail || ""
                font.pixelSize: Math.max(26 * home.u, 14)
                color: "#D2CADF"
                elide: Text.ElideRight
            }
            HomeProgressBar {
                anchors.left: parent.left
                width: parent.width * 0.6
                height: Math.max(8 * home.u, 4)
                visible: home.viewModel.hero.progress >= 0
                fraction: Math.max(0, home.viewModel.hero.progress)
                fill: Theme.accent
            }
            Item { width: 1; height: 8 * home.u }
            Row {
                anchors.left: parent.left
                spacing: 18 * home.u
                HomeButton {
                    visible: home.acts.hero
                    controlId: 40
                    focusId: home.focusId
                    u: home.u
                    primary: true
                    icon: "play_arrow"
                    label: home.texts.resumeWord
                    onTapped: id => home.viewModel.tap(id)
                }
                HomeButton {
                    controlId: 10
                    focusId: home.focusId
                    u: home.u
                    icon: "calendar_view_day"
                    label: home.texts.tvGuide
                    available: home.acts.guide
                    onTapped: id => home.viewModel.tap(id)
                }
                HomeButton {
                    visible: home.acts.catchup
                    controlId: 11
                    focusId: home.focusId
                    u: home.u
                    icon: "history"
                    label: home.texts.catchupTitle
                    onTapped: id => home.viewModel.tap(id)
                }
            }
        }
        Column {
            objectName: "homeBanners"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width * 0.4
            spacing: 8
            Repeater {
                model: home.viewModel.banners
                HomeBannerView {
                    required property var modelData
                    width: parent.width
                    model: modelData
                    u: home.u
                    onRetry: home.viewModel.retry()
                }
            }
        }
    }

    // ---- section tiles ----
    Row {
        id: tiles
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: railArea.top
        anchors.leftMargin: home.side
        anchors.rightMargin: home.side
        anchors.bottomMargin: 40 * home.u
        height: 230 * home.u
        spacing: 28 * home.u
        Repeater {
            model: home.viewModel.tiles
            HomeTile {
                required property var modelData
                width: (tiles.width - 3 * tiles.spacing) / 4
                height: tiles.height
                model: modelData
                u: home.u
                focusId: home.focusId
                onTapped: id => home.viewModel.tap(id)
            }
        }
    }

    // ---- resume rail ----
    Item {
        id: railArea
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 44 * home.u
        height: 260 * home.u

        TovraText {
            id: railHeading
            anchors.left: parent.left
            anchors.leftMargin: home.side
            anchors.top: parent.top
            visible: home.viewModel.rail.length > 0
            text: home.texts.recentlyWatched
            font.pixelSize: Math.max(28 * home.u, 15)
            font.weight: Font.Bold
            color: "#F4EFFA"
        }
        ListView {
            id: rail
            objectName: "homeRail"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 200 * home.u
            leftMargin: home.side
            rightMargin: home.side
            orientation: ListView.Horizontal
            spacing: 24 * home.u
            interactive: false
            highlightFollowsCurrentItem: false
            model: home.viewModel.rail.length > 0 ? home.viewModel.rail.length + 1 : 0
            delegate: HomeRailCard {
                required property int index
                width: 380 * home.u
                height: 200 * home.u
                model: index < home.viewModel.rail.length ? home.viewModel.rail[index] : null
                controlId: -1 - index
                focusId: home.focusId
                u: home.u
                seeAllText: home.texts.seeAll
                available: model !== null || home.acts.seeAll
                onTapped: id => home.viewModel.tap(id)
            }
            // Keeps the focused card in view.
            readonly property int focusedIndex: home.focusId < 0 ? -1 - home.focusId : -1
            onFocusedIndexChanged: if (focusedIndex >= 0) positionViewAtIndex(focusedIndex, ListView.Contain)
        }
    }
}
