import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/playlists/qml"
import "qrc:/widgets/loading/qml"
import "qrc:/widgets/playlists/qml/PlaylistsColors.js" as C

// The playlists screen (PlaylistsScreen decides): header, banners, playlist cards, the
// management web row and the empty state; while a switch runs, the switch or failed panel.
PlaylistsBackdrop {
    id: screen
    required property QtObject viewModel
    readonly property QtObject vm: viewModel
    readonly property var m: vm?.metricsFor(width, height) ?? ({})
    readonly property var texts: vm?.texts ?? ({})
    readonly property real columnWidth: Math.min(width - 2 * C.sz(m, 16, 48, 16), m.scaled ? 1500 * m.scale : 720)
    readonly property real gap: C.sz(m, 12, 18, 10)

    // ---- the list -------------------------------------------------------------------------
    Item {
        id: listView
        anchors.fill: parent
        visible: !(screen.vm?.switchShown ?? false)

        Item {
            id: header
            anchors.top: parent.top
            anchors.topMargin: C.sz(screen.m, 16, 36, 16)
            anchors.horizontalCenter: parent.horizontalCenter
            width: screen.columnWidth
            height: Math.max(back.height, titles.implicitHeight)

            TovraBackChip {
                id: back
                objectName: "playlists-back"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                size: (screen.m.backSize ?? 0)
                model: (screen.vm?.back ?? null)
                accessibleName: (screen.texts.back ?? "")
            }
            Column {
                id: titles
                anchors.left: back.right
                anchors.leftMargin: C.sz(screen.m, 12, 22, 12)
                anchors.right: cluster.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                PlaylistsText {
                    objectName: "playlists-title"
                    width: parent.width
                    m: screen.m
                    kind: "title"
                    maximumLineCount: 1
                    text: (screen.texts.title ?? "")
                }
                PlaylistsText {
                    objectName: "playlists-subtitle"
                    width: parent.width
                    visible: text !== ""
                    m: screen.m
                    kind: "subtitle"
                    maximumLineCount: 1
                    text: (screen.vm?.subtitle ?? "")
                }
            }
            AppStatusCluster {
                id: cluster
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                showStatus: (screen.vm?.appStatus ?? null) !== null
                status: (screen.vm?.appStatus ?? null)
            }
        }

        Flickable {
            id: flick
            anchors.top: header.bottom
            anchors.topMargin: C.sz(screen.m, 14, 28, 12)
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            contentWidth: width
            contentHeight: body.implicitHeight + C.sz(screen.m, 24, 48, 24)
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: body
                x: (flick.width - width) / 2
                y: 4
                width: screen.columnWidth
                spacing: screen.gap

                // Locked or limit banner.
                Rectangle {
                    id: banner
                    objectName: "playlists-banner"
                    visible: (screen.vm?.banner ?? "") !== ""
                    readonly property color tone: (screen.vm?.banner ?? "") === "locked" ? "#5E93E8" : "#E2B93B"
                    width: parent.width
                    height: bannerRow.implicitHeight + 2 * C.sz(screen.m, 14, 22, 14)
                    radius: 16
                    gradient: Gradient {
                        GradientStop { position: 0; color: C.surfaceTop }
                        GradientStop { position: 0.5; color: C.surfaceMid }
                        GradientStop { position: 1; color: C.surfaceBottom }
                    }
                    border.width: 1
                    border.color: C.alpha(tone, 0.4)
                    Row {
                        id: bannerRow
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.leftMargin: C.sz(screen.m, 14, 22, 14)
                        anchors.rightMargin: C.sz(screen.m, 14, 22, 14)
                        spacing: C.sz(screen.m, 12, 20, 12)
                        Rectangle {
                            id: badge
                            width: C.sz(screen.m, 36, 52, 36)
                            height: width
                            radius: width / 2
                            anchors.verticalCenter: parent.verticalCenter
                            color: C.alpha(banner.tone, 0.14)
                            KitIcon {
                                anchors.centerIn: parent
                                name: (screen.vm?.banner ?? "") === "locked" ? "lock" : "layers"
                                size: parent.width * 0.5
                                color: banner.tone
                            }
                        }
                        Column {
                            width: bannerRow.width - badge.width - bannerRow.spacing
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2
                            PlaylistsText {
                                width: parent.width
                                visible: (screen.vm?.bannerTitle ?? "") !== ""
                                m: screen.m
                                kind: "name"
                                text: (screen.vm?.bannerTitle ?? "")
                            }
                            PlaylistsText {
                                width: parent.width
                                m: screen.m
                                kind: "body"
                                wrapMode: Text.Wrap
                                text: (screen.vm?.bannerText ?? "")
                            }
                        }
                    }
                }

                Repeater {
                    model: (screen.vm?.rows ?? [])
                    delegate: PlaylistCard {
                        required property QtObject modelData
                        width: body.width
                        row: modelData
                        m: screen.m
                    }
                }
                PlaylistsText {
                    objectName: "playlists-default-hint"
                    visible: (screen.vm?.hasList ?? false)
                    width: parent.width
                    m: screen.m
                    kind: "hint"
                    wrapMode: Text.Wrap
                    text: (screen.texts.defaultHint ?? "")
                }

                // No playlists yet: what to do, and the identifier the backend keeps them under.
                Column {
                    objectName: "playlists-empty"
                    visible: (screen.vm?.showEmpty ?? false)
                    width: parent.width
                    spacing: C.sz(screen.m, 10, 18, 10)
                    topPadding: C.sz(screen.m, 16, 36, 16)
                    bottomPadding: C.sz(screen.m, 8, 16, 8)
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: C.sz(screen.m, 64, 96, 64)
                        height: width
                        radius: width / 2
                        gradient: Gradient {
                            GradientStop { position: 0; color: C.warm(Theme.accent, 0.34, 0.2) }
                            GradientStop { position: 1; color: C.warm(Theme.accent, 0.45, 0.11) }
                        }
                        border.width: 1.5
                        border.color: C.alpha(Theme.accent, 0.7)
                        KitIcon {
                            anchors.centerIn: parent
                            name: "playlist_add"
                            size: parent.width * 0.46
                            color: C.peach(Theme.accent)
                        }
                    }
                    PlaylistsText {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        m: screen.m
                        kind: "name"
                        text: (screen.texts.emptyTitle ?? "")
                    }
                    PlaylistsText {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Math.min(parent.width, (screen.m.scaled ?? false) ? 760 * (screen.m.scale ?? 0) : 520)
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        m: screen.m
                        kind: "body"
                        text: (screen.vm?.emptyBody ?? "")
                    }
                    Rectangle {
                        objectName: "playlists-mac"
                        visible: (screen.vm?.mac ?? "") !== ""
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: macText.implicitWidth + 2 * C.sz(screen.m, 14, 22, 14)
                        height: macText.implicitHeight + 2 * C.sz(screen.m, 6, 10, 6)
                        radius: height / 2
                        color: C.alpha("#5E93E8", 0.10)
                        border.width: 1
                        border.color: C.alpha("#5E93E8", 0.35)
                        Text {
                            id: macText
                            anchors.centerIn: parent
                            LayoutMirroring.enabled: false
                            font.family: "monospace"
                            font.weight: 600
                            font.pixelSize: (screen.m.bodySize ?? 14)
                            color: "#5E93E8"
                            text: (screen.vm?.mac ?? "")
                        }
                    }
                }

                // The management web page.
                Item {
                    id: webRow
                    width: parent.width
                    height: webCard.height
                    CinemaFocusCard {
                        id: webCard
                        objectName: "playlists-web"
                        width: parent.width
                        height: Math.max(webBadge.height, webTexts.implicitHeight) + 2 * C.sz(screen.m, 12, 20, 14)
                        card: (screen.vm?.web ?? null)
                        tone: "card"
                        reveal: true
                        radius: 16
                        padStart: C.sz(screen.m, 14, 26, 16)
                        padEnd: (screen.m.endSlot ?? 0)
                        Accessible.role: Accessible.Link
                        Accessible.name: (screen.texts.webTitle ?? "")
                        PlaylistMonogram {
                            id: webBadge
                            anchors.left: parent.left
                            anchors.verticalCenter: parent.verticalCenter
                            size: (screen.m.scaled ?? false) ? C.sz(screen.m, 44, 68, 44) : 44
                            icon: "public"
                        }
                        Column {
                            id: webTexts
                            anchors.left: webBadge.right
                            anchors.leftMargin: (screen.m.gapBadge ?? 0)
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 4
                            PlaylistsText {
                                width: parent.width
                                m: screen.m
                                kind: "name"
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                text: (screen.texts.webTitle ?? "")
                            }
                            PlaylistsText {
                                width: parent.width
                                m: screen.m
                                kind: "hint"
                                wrapMode: Text.Wrap
                                maximumLineCount: 3
                                text: (screen.texts.webHint ?? "")
                            }
                        }
                    }
                    Rectangle {
                        objectName: "playlists-web-open"
                        anchors.right: parent.right
                        anchors.rightMargin: (screen.m.moreInset ?? 0)
                        anchors.verticalCenter: parent.verticalCenter
                        width: (screen.m.moreSize ?? 0)
                        height: width
                        radius: width / 2
                        color: "#261D33"
                        border.width: 1
                        border.color: C.alpha("#FFFFFF", 0.14)
                        KitIcon {
                            anchors.centerIn: parent
                            name: "open_in_new"
                            size: parent.width * 0.46
                            color: "#FFFFFF"
                            mirrorInRtl: true
                        }
                    }
                }
            }
        }
    }

    // ---- the switch -----------------------------------------------------------------------
    Item {
        id: switchView
        anchors.fill: parent
        anchors.margins: 24
        visible: (screen.vm?.switchShown ?? false)
        readonly property real panelWidth: Math.min(width, (screen.m.scaled ?? false) ? 720 * (screen.m.scale ?? 0) : 560)

        SectionLoadingBody {
            objectName: "playlists-switch-panel"
            anchors.centerIn: parent
            width: switchView.panelWidth
            visible: (screen.vm?.loadingBody ?? null) !== null
            body: (screen.vm?.loadingBody ?? null)
            textSize: C.sz(screen.m, 16, 26, 18)
        }

        Column {
            objectName: "playlists-failed-panel"
            anchors.centerIn: parent
            width: switchView.panelWidth
            visible: (screen.vm?.failedShown ?? false)
            spacing: C.sz(screen.m, 14, 24, 14)
            KitIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "cloud_off"
                size: C.sz(screen.m, 44, 72, 44)
                color: "#B3A9C4"
            }
            PlaylistsText {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                elide: Text.ElideNone
                m: screen.m
                kind: "body"
                tint: "#FFFFFF"
                font.pixelSize: C.sz(screen.m, 15, 24, 15)
                text: (screen.vm?.failedMessage ?? "")
            }
            Column {
                width: parent.width
                spacing: C.sz(screen.m, 10, 16, 10)
                Repeater {
                    model: (screen.vm?.panelButtons ?? [])
                    delegate: CinemaFocusCard {
                        required property QtObject modelData
                        objectName: modelData.key
                        width: parent.width
                        height: Math.max(C.sz(screen.m, 48, 76, 48), label.implicitHeight + 24)
                        card: modelData.card
                        tone: modelData.tone
                        radius: 16
                        padStart: 20
                        padEnd: 20
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.label
                        PlaylistsText {
                            id: label
                            anchors.centerIn: parent
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            m: screen.m
                            kind: "button"
                            tint: modelData.primary ? C.peach(Theme.accent) : "#FFFFFF"
                            text: modelData.label
                        }
                    }
                }
            }
        }
    }
}
