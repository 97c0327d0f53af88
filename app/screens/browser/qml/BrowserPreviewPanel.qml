import QtQuick
import Ombrix.Kit
import Ombrix.Player
import "qrc:/ui/kit/qml"
import "qrc:/widgets/browser/qml"
import "qrc:/widgets/browser/qml/BrowserColors.js" as C

// The preview panel (BrowserPreviewPart decides): the focused item's card, its name with the
// LIVE dot, the guide's now and next, and Watch now, favourite and sound.
Rectangle {
    id: panel
    required property QtObject viewModel
    property QtObject browser: null
    readonly property QtObject vm: viewModel
    readonly property var f: browser?.focused ?? ({})
    readonly property var g: vm?.guide ?? ({})
    color: C.panel

    Flickable {
        id: scroll
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 24
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        NumberAnimation on contentY { id: revealAnim; running: false; duration: Motion.d(180); easing.type: Easing.OutCubic }
        Connections {
            target: panel.vm
            function onRevealRequested() {
                const p = actions.mapToItem(column, 0, 0)
                const target = Math.max(0, Math.min(p.y + actions.height - scroll.height * 0.8, scroll.contentHeight - scroll.height))
                if (target > scroll.contentY) {
                    revealAnim.stop()
                    revealAnim.to = target
                    revealAnim.start()
                }
            }
        }

        Column {
            id: column
            x: 12
            y: 12
            width: scroll.width - 24
            spacing: 12

            // Picture area: the card on a dark diagonal gradient.
            Rectangle {
                objectName: "previewPicture"
                width: parent.width
                height: width * 9 / 16
                radius: 10
                border.width: 1
                border.color: panel.vm?.focused ? Qt.rgba(0.545, 0.361, 0.965, 0.25) : C.border
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: "#1D1628" }
                    GradientStop { position: 1; color: "#0B0812" }
                }
                KitIcon {
                    anchors.centerIn: parent
                    visible: !(panel.vm?.hasItem ?? false)
                    name: panel.vm?.radio ? "radio" : "live_tv"
                    size: 48
                    color: C.dim
                }
                Column {
                    anchors.centerIn: parent
                    width: parent.width - 24
                    // Under a dimmed panel the card would show through the picture.
                    visible: panel.vm?.hasItem === true && !panel.vm?.showsVideo
                    spacing: 6
                    ChLogo {
                        anchors.horizontalCenter: parent.horizontalCenter
                        size: 72
                        source: panel.f.logo || ""
                        initial: panel.f.initial || "?"
                    }
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: panel.f.name || ""
                        elide: Text.ElideRight
                        color: "#FFFFFF"
                        font.pixelSize: 15
                        font.bold: true
                    }
                    Text {
                        width: parent.width
                        visible: text !== ""
                        horizontalAlignment: Text.AlignHCenter
                        text: panel.f.category || ""
                        elide: Text.ElideRight
                        color: C.muted
                        font.pixelSize: 12
                    }
                }
                // The muted preview of the focused live item, once it shows a picture.
                Rectangle {
                    objectName: "previewVideo"
                    anchors.fill: parent
                    anchors.margins: 1
                    radius: 9
                    color: "black"
                    visible: panel.vm?.showsVideo ?? false
                    clip: true
                    MpvVideoItem {
                        anchors.fill: parent
                        engine: panel.vm?.engine ?? null
                        fit: "contain"
                    }
                }
                TapHandler {
                    onTapped: panel.vm?.tapPicture()
                    onDoubleTapped: panel.vm?.doubleTapPicture()
                }
            }

            // Name row with the LIVE dot.
            Row {
                visible: panel.vm?.hasItem ?? false
                width: parent.width
                spacing: 6
                Text {
                    width: parent.width - liveDot.width - liveText.implicitWidth - 12
                    horizontalAlignment: Text.AlignLeft
                    text: panel.f.name || ""
                    elide: Text.ElideRight
                    color: "#FFFFFF"
                    font.pixelSize: 16
                    font.bold: true
                }
                LiveDot {
                    id: liveDot
                    objectName: "previewLiveDot"
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    id: liveText
                    anchors.verticalCenter: parent.verticalCenter
                    text: panel.vm?.texts.liveBadge ?? ""
                    color: "#FF3B3B"
                    font.pixelSize: 11
                    font.bold: true
                }
            }

            // Guide block. Its lines span the card and start at its start edge, so the card
            // reads from the right in Arabic whatever the language of a programme's title.
            Item { width: 1; height: 4; visible: !(panel.vm?.hasItem ?? false) }
            Column {
                objectName: "previewInfo"
                visible: panel.vm?.hasItem === true && panel.g.mode === "info"
                width: parent.width
                spacing: 4
                Text { width: parent.width; horizontalAlignment: Text.AlignLeft; text: panel.vm?.texts.channelInfo ?? ""; color: C.accentSoft; font.pixelSize: 12; font.bold: true }
                Text { width: parent.width; horizontalAlignment: Text.AlignLeft; text: panel.vm?.texts.programInfoUnavailable ?? ""; color: C.muted; font.pixelSize: 13; wrapMode: Text.Wrap }
            }
            Rectangle {
                objectName: "previewGuide"
                visible: panel.vm?.hasItem === true && panel.g.mode === "guide"
                width: parent.width
                height: visible ? guideColumn.implicitHeight + 20 : 0
                radius: 8
                color: C.card
                border.width: 1
                border.color: C.border
                Column {
                    id: guideColumn
                    x: 10; y: 10
                    width: parent.width - 20
                    spacing: 4
                    Row {
                        objectName: "previewGuideNow"
                        anchors.left: parent.left
                        spacing: 6
                        KitIcon { name: "live_tv"; size: 14; color: C.accentSoft }
                        Text { text: (panel.vm?.texts.guideNow || "").toUpperCase(); color: C.accentSoft; font.pixelSize: 11; font.bold: true }
                    }
                    Text {
                        objectName: "previewGuideProgramme"
                        width: parent.width
                        horizontalAlignment: Text.AlignLeft
                        visible: (panel.g.programme || "") !== ""
                        text: panel.g.programme || ""
                        elide: Text.ElideRight
                        color: C.light
                        font.pixelSize: 13
                    }
                    Text {
                        objectName: "previewGuideNowTitle"
                        width: parent.width
                        horizontalAlignment: Text.AlignLeft
                        visible: (panel.g.nowTitle || "") !== ""
                        text: panel.g.nowTitle || ""
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        color: "#FFFFFF"
                        font.pixelSize: 14
                        font.bold: true
                    }
                    Text { width: parent.width; horizontalAlignment: Text.AlignLeft; visible: text !== ""; text: panel.g.nowTime || ""; color: C.muted; font.pixelSize: 12 }
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignLeft
                        visible: text !== ""
                        text: panel.g.nowDescription || ""
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        color: C.light
                        font.pixelSize: 12
                    }
                    Item { width: 1; height: 6; visible: (panel.g.nextTitle || "") !== "" }
                    Text {
                        objectName: "previewGuideNext"
                        width: parent.width
                        horizontalAlignment: Text.AlignLeft
                        visible: (panel.g.nextTitle || "") !== ""
                        text: panel.vm?.texts.upNext ?? ""
                        color: C.muted
                        font.pixelSize: 11
                        font.bold: true
                    }
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignLeft
                        visible: text !== ""
                        text: panel.g.nextTitle || ""
                        elide: Text.ElideRight
                        color: C.light
                        font.pixelSize: 13
                    }
                    Text { width: parent.width; horizontalAlignment: Text.AlignLeft; visible: text !== ""; text: panel.g.nextTitle ? (panel.g.nextTime || "") : ""; color: C.muted; font.pixelSize: 12 }
                }
            }

            // Actions: Watch now, favourite, sound.
            Row {
                id: actions
                objectName: "previewActions"
                width: parent.width
                spacing: 8
                Rectangle {
                    objectName: "previewWatch"
                    readonly property bool marked: panel.vm?.focused === true && panel.vm?.action === 0
                    width: Math.min(240, actions.width - 2 * 38 - 16)
                    height: 38
                    radius: 8
                    color: panel.vm?.hasItem ? C.accent : C.card
                    border.width: marked ? 2 : 0
                    border.color: "#FFFFFF"
                    Behavior on color { enabled: Motion.enableAnimations; ColorAnimation { duration: 150 } }
                    Text {
                        anchors.centerIn: parent
                        text: panel.vm?.texts.watchNow ?? ""
                        color: "#FFFFFF"
                        font.pixelSize: 13
                        font.bold: true
                    }
                    TapHandler { onTapped: panel.vm?.tapWatch() }
                }
                FavToggle {
                    visible: panel.vm?.hasItem ?? false
                    favorite: panel.f.favorite === true
                    focused: panel.vm?.focused === true && panel.vm?.action === 1
                    onToggled: panel.vm?.tapFavorite()
                }
                Item { width: 38; height: 38; visible: !(panel.vm?.hasItem ?? false) }
                Rectangle {
                    objectName: "previewSound"
                    width: 38; height: 38; radius: 8
                    color: C.card
                    border.width: panel.vm?.focused && panel.vm?.action === 2 ? 2 : 1
                    border.color: panel.vm?.focused && panel.vm?.action === 2 ? "#FFFFFF" : C.border
                    KitIcon {
                        anchors.centerIn: parent
                        name: panel.vm?.muted ? "volume_off" : "volume_up"
                        size: 18
                        color: panel.vm?.muted ? C.dim : C.accentSoft
                    }
                    TapHandler { onTapped: panel.vm?.toggleMute() }
                }
            }
        }
    }
}
