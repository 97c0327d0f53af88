import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/home/qml"
import "qrc:/widgets/home/qml/HomeV2Paint.js" as Paint

// The classic home for very small windows (or when chosen): drifting orbs behind a fixed top
// bar (brand, status pill, clock, settings, playlist chip) and a scrolling body with the state
// banners, the four glass cards, the guide row, the continue-watching rail and the footer.
// Plain logical pixels; narrow windows get the compact sizes.
Item {
    id: cl
    required property QtObject viewModel
    readonly property var c: viewModel.classic
    readonly property bool narrow: c.narrow
    readonly property int focusId: viewModel.focusId
    readonly property var texts: viewModel.texts
    readonly property var acts: viewModel.actions
    readonly property var rail: viewModel.rail
    readonly property bool pillShown: acts.pill && viewModel.status.label !== undefined
    readonly property bool moving: Motion.enableAnimations && cl.visible
    property real a1: 0
    property real a2: 0
    // The orbs drift out and back once each time the page shows, then rest: an idle page
    // draws no frames.
    SequentialAnimation on a1 {
        running: cl.moving
        NumberAnimation { to: 1; duration: 8000 }
        NumberAnimation { to: 0; duration: 8000 }
    }
    SequentialAnimation on a2 {
        running: cl.moving
        NumberAnimation { to: 1; duration: 11000 }
        NumberAnimation { to: 0; duration: 11000 }
    }

    // ---- background ----
    Item {
        anchors.fill: parent
        clip: true
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.tint(Theme.background, Paint.alpha(Theme.accent, 0.02)) }
                GradientStop { position: 0.5; color: Theme.background }
                GradientStop { position: 1; color: "#0B0812" }
            }
        }
        component Orb: Rectangle {
            property color tone: "white"
            radius: width / 2
            height: width
            color: "transparent"
            // A soft disc: three rings fading out toward the rim.
            Repeater {
                model: 3
                Rectangle {
                    required property int index
                    anchors.centerIn: parent
                    width: parent.width * (1 - index * 0.25)
                    height: width
                    radius: width / 2
                    color: Qt.rgba(parent.tone.r, parent.tone.g, parent.tone.b, parent.tone.a * (0.35 + index * 0.3))
                }
            }
        }
        Orb { width: 500; x: (cl.width - width) / 2; y: -240; tone: Qt.rgba(1, 1, 1, 0.035) }
        Orb { width: 440; x: 24 * cl.a1 - 212; y: 24 * cl.a1 - 252; tone: Paint.alpha(Theme.accent, 0.04) }
        Orb { width: 380; x: cl.width - width - (22 * cl.a2 - 191); y: cl.height - width - (22 * cl.a2 - 211); tone: Paint.alpha(Theme.accent, 0.03) }
    }

    // ---- top bar ----
    Item {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: Math.max(46, brandColumn.implicitHeight + 12)
        Column {
            id: brandColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: cl.c.brandLeft
            anchors.rightMargin: cl.c.brandRight
            anchors.top: parent.top
            anchors.topMargin: 6
            spacing: 6
            Row {
                id: brandRow
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 10
                readonly property real room: brandColumn.width
                scale: implicitWidth > room && implicitWidth > 0 ? Math.max(0.05, room / implicitWidth) : 1
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: cl.narrow ? 34 : 42
                    height: width
                    radius: 10
                    color: Theme.accent
                    KitIcon { anchors.centerIn: parent; name: "play_arrow"; size: parent.width * 0.7; color: "#FFFFFF" }
                }
                TovraText {
                    anchors.verticalCenter: parent.verticalCenter
                    role: "title"
                    text: cl.viewModel.storeName
                    font.pixelSize: cl.narrow ? 20 : 27
                    font.weight: Font.Bold
                    color: "#FFFFFF"
                }
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: versionText.implicitWidth + 12
                    height: versionText.implicitHeight + 4
                    radius: height / 2
                    color: Qt.rgba(1, 1, 1, 0.08)
                    TovraText {
                        id: versionText
                        anchors.centerIn: parent
                        role: "caption"
                        text: cl.c.version
                        font.pixelSize: 11
                        color: "#B3A9C4"
                    }
                }
            }
            Rectangle {
                id: classicPill
                objectName: "homeV2.node.36"
                visible: cl.pillShown
                anchors.horizontalCenter: parent.horizontalCenter
                readonly property color tone: cl.viewModel.status.color || "#37D27A"
                width: Math.min(pillRow.implicitWidth + 24, brandColumn.width)
                height: 30
                radius: height / 2
                color: Paint.alpha(tone, 0.12)
                border.width: cl.focusId === 36 ? 2 : 1
                border.color: cl.focusId === 36 ? Theme.accent : Paint.alpha(tone, 0.4)
                Row {
                    id: pillRow
                    anchors.centerIn: parent
                    spacing: 8
                    readonly property real room: classicPill.width - 24
                    scale: implicitWidth > room && implicitWidth > 0 ? Math.max(0.05, room / implicitWidth) : 1
                    Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 7; height: 7; radius: 3.5; color: classicPill.tone }
                    TovraText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: cl.viewModel.status.label || ""
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: classicPill.tone
                    }
                    Rectangle { visible: expiry.visible; anchors.verticalCenter: parent.verticalCenter; width: 1; height: 14; color: Qt.rgba(1, 1, 1, 0.2) }
                    KitIcon { visible: expiry.visible; anchors.verticalCenter: parent.verticalCenter; name: "calendar_today"; size: 13; color: cl.c.expiry.color || "#B3A9C4" }
                    TovraText {
                        id: expiry
                        visible: cl.c.expiry.text !== undefined && cl.viewModel.status.offline !== true
                        anchors.verticalCenter: parent.verticalCenter
                        role: "caption"
                        text: cl.c.expiry.text || ""
                        color: cl.c.expiry.color || "#B3A9C4"
                    }
                }
                MouseArea { anchors.fill: parent; onClicked: cl.viewModel.tap(36) }
            }
        }
        AppClockChip {
            visible: cl.c.wide
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.topMargin: 7
            anchors.rightMargin: 58
        }
        Rectangle {
            id: settingsButton
            objectName: "homeV2.node.20"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.topMargin: 4
            anchors.rightMargin: 6
            width: 46
            height: 46
            radius: 23
            color: cl.focusId === 20 ? Paint.alpha(Theme.accent, 0.25) : Qt.rgba(1, 1, 1, 0.06)
            border.width: cl.focusId === 20 ? 2 : 1
            border.color: cl.focusId === 20 ? Theme.accent : Qt.rgba(1, 1, 1, 0.1)
            KitIcon { anchors.centerIn: parent; name: "settings"; size: 22; color: "#FFFFFF" }
            Rectangle {
                visible: cl.pillShown
                anchors.top: parent.top
                anchors.right: parent.right
                width: 8; height: 8; radius: 4
                color: classicPill.tone
            }
            MouseArea { anchors.fill: parent; onClicked: cl.viewModel.tap(20) }
        }
        HomePlaylistChip {
            visible: cl.viewModel.chip.visible === true
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.topMargin: 4
            anchors.leftMargin: 6
            model: cl.viewModel.chip
            focused: cl.focusId === 22
            onTapped: cl.viewModel.tap(22)
        }
    }

    // ---- body ----
    Flickable {
        id: body
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: width
        contentHeight: bodyColumn.implicitHeight + 24
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Column {
            id: bodyColumn
            x: cl.narrow ? 12 : 20
            width: body.width - 2 * x
            spacing: cl.narrow ? 12 : 18
            Column {
                width: parent.width
                spacing: 8
                Repeater {
                    model: cl.viewModel.banners
                    HomeBannerView {
                        required property var modelData
                        width: parent.width
                        model: modelData
                        u: 0.6
                        onRetry: cl.viewModel.retry()
                    }
                }
            }
            // Carousel of four glass cards.
            Row {
                id: carousel
                width: parent.width
                spacing: cl.narrow ? 10 : 16
                Repeater {
                    model: cl.c.cards
                    HomeGlassCard {
                        required property var modelData
                        width: (carousel.width - 3 * carousel.spacing) / 4
                        entry: modelData
                        cardHeight: cl.c.cardHeight
                        compact: cl.narrow
                        focused: cl.focusId === modelData.id
                        onTapped: id => cl.viewModel.tap(id)
                    }
                }
            }
            // Guide row.
            Row {
                id: guideRow
                readonly property bool paired: cl.acts.catchup
                readonly property real each: !paired ? (cl.narrow ? width : cl.c.guideWidth)
                                             : cl.c.pairWidth > 0 ? cl.c.pairWidth : (width - 10) / 2
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: paired && cl.c.pairWidth > 0 ? 12 : 10
                width: paired && cl.c.pairWidth <= 0 ? parent.width : implicitWidth
                HomeGuideBanner {
                    controlId: 10
                    width: guideRow.each
                    focused: cl.focusId === 10
                    compact: cl.narrow
                    paired: guideRow.paired
                    icon: "calendar_view_week"
                    label: cl.texts.tvGuide
                    onTapped: id => cl.viewModel.tap(id)
                }
                HomeGuideBanner {
                    visible: guideRow.paired
                    controlId: 11
                    width: guideRow.each
                    focused: cl.focusId === 11
                    compact: cl.narrow
                    paired: true
                    icon: "history"
                    label: cl.texts.catchupTitle
                    onTapped: id => cl.viewModel.tap(id)
                }
            }
            // Continue-watching rail.
            Column {
                visible: cl.rail.length > 0
                width: parent.width
                spacing: 10
                Row {
                    spacing: 8
                    KitIcon { name: "history"; size: 20; color: Theme.accent }
                    TovraText { text: cl.c.texts.continueWatching; font.pixelSize: 17; font.weight: Font.Bold; color: Theme.accent }
                }
                ListView {
                    id: classicRail
                    objectName: "homeRail"
                    width: parent.width
                    height: 138
                    orientation: ListView.Horizontal
                    spacing: 14
                    interactive: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: cl.rail.length + 1
                    readonly property int focusedIndex: cl.focusId < 0 ? -1 - cl.focusId : -1
                    onFocusedIndexChanged: if (focusedIndex >= 0) positionViewAtIndex(focusedIndex, ListView.Contain)
                    delegate: HomeResumeCard {
                        required property int index
                        item: index < cl.rail.length ? cl.rail[index] : null
                        caption: index < cl.rail.length ? cl.c.captions[index] : ""
                        seeAllLabel: cl.texts.seeAll
                        controlId: -1 - index
                        focused: cl.focusId === -1 - index
                        onTapped: id => cl.viewModel.tap(id)
                    }
                }
            }
            TovraText {
                objectName: "homeFooter"
                width: parent.width
                visible: text !== ""
                text: cl.viewModel.footer
                role: "caption"
                color: Qt.rgba(0xB3 / 255, 0xA9 / 255, 0xC4 / 255, 0.7)
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}
