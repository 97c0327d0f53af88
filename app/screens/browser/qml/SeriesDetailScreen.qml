import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The series detail screen (SeriesDetailScreen decides): hero with backdrop, category, title,
// badges and three actions; plot and cast; season pills; episode rows with progress. Sizes are
// design lengths for 1920×1080 times `unit`, so 1080p is the 720p layout scaled.
Rectangle {
    id: root
    required property QtObject viewModel
    readonly property QtObject vm: viewModel
    readonly property real unit: Math.min(width / 1920, height / 1080) * 1.5
    color: "#0E0B13"

    function px(v) { return Math.round(v * unit) }

    Connections {
        target: root.vm
        function onScrollRequested() {
            const t = root.vm.scrollTarget.split("#")[0]
            if (t === "top") page.scrollTo(0)
            else if (t === "pills" || t.startsWith("pill:")) {
                page.reveal(pills)
                if (t.startsWith("pill:")) pills.revealPill(parseInt(t.substring(5)))
            }
            else if (t.startsWith("ep:")) {
                const i = parseInt(t.substring(3))
                const row = episodeRepeater.itemAt(i)
                if (row) page.reveal(row)
            }
        }
    }

    // Loading and error states.
    Item {
        anchors.fill: parent
        visible: root.vm?.loading === true || (root.vm?.errorText ?? "") !== ""
        Column {
            anchors.centerIn: parent
            spacing: root.px(18)
            KitIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: !(root.vm?.loading ?? true)
                name: "error_outline"
                size: root.px(48)
                color: "#FF6B6B"
            }
            TovraText {
                anchors.horizontalCenter: parent.horizontalCenter
                role: "body"
                font.pixelSize: Math.max(16, root.px(22))
                color: "#E8E2F0"
                text: (root.vm?.loading ? root.vm?.texts.loadingEllipsis : root.vm?.errorText) ?? ""
            }
            Rectangle {
                objectName: "series-retry"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: !(root.vm?.loading ?? true)
                width: retryText.implicitWidth + root.px(48)
                height: root.px(56)
                radius: height / 2
                color: Theme.accent
                border.width: 2
                border.color: "white"
                TovraText {
                    id: retryText
                    anchors.centerIn: parent
                    role: "label"
                    font.pixelSize: Math.max(15, root.px(20))
                    color: "white"
                    text: root.vm?.texts.retry ?? ""
                }
                TapHandler { onTapped: root.vm?.retry() }
            }
        }
    }

    Flickable {
        id: page
        objectName: "seriesPage"
        anchors.fill: parent
        visible: root.vm?.loading === false && root.vm?.errorText === ""
        contentWidth: width
        contentHeight: content.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        NumberAnimation on contentY { id: scrollAnim; running: false; duration: Motion.d(220); easing.type: Easing.OutCubic }
        function scrollTo(y) {
            scrollAnim.stop()
            scrollAnim.to = Math.max(0, Math.min(y, contentHeight - height))
            scrollAnim.start()
        }
        function reveal(item) {
            const p = item.mapToItem(content, 0, 0)
            if (p.y < contentY || p.y + item.height > contentY + height)
                scrollTo(p.y - height * 0.3)
        }

        Column {
            id: content
            width: page.width

            // Hero.
            Item {
                id: hero
                width: parent.width
                // Scaled with the page, and never shorter than the back button over the
                // text block (a long title wraps to two lines).
                height: Math.max(root.px(260), Math.min(root.px(400), root.height * 0.52),
                                 back.y + back.height + root.px(16) + heroText.height + heroText.anchors.bottomMargin)
                Rectangle { anchors.fill: parent; color: "#1A1422" }
                Image {
                    anchors.fill: parent
                    source: root.vm?.backdrop ?? ""
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                    opacity: status === Image.Ready ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: Motion.d(200) } }
                }
                Rectangle {
                    anchors.fill: parent
                    gradient: Gradient {
                        GradientStop { position: 0.0; color: "#330E0B13" }
                        GradientStop { position: 1.0; color: "#F00E0B13" }
                    }
                }
                Rectangle {
                    id: back
                    objectName: "series-back"
                    anchors.left: parent.left
                    anchors.top: parent.top
                    anchors.margins: root.px(32)
                    width: Math.max(40, root.px(52)); height: width; radius: width / 2
                    color: "#99000000"
                    border.width: root.vm?.zone === "back" ? 3 : 0
                    border.color: Theme.accent
                    KitIcon { anchors.centerIn: parent; name: "arrow_back"; mirrorInRtl: true; size: parent.width * 0.5; color: "white" }
                    TapHandler { onTapped: root.vm?.tapBack() }
                }
                AppStatusCluster {
                    objectName: "series-detail-clock"
                    visible: root.width >= 520
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: root.px(32)
                }
                Column {
                    id: heroText
                    anchors.left: parent.left
                    anchors.bottom: parent.bottom
                    anchors.leftMargin: root.px(48)
                    anchors.bottomMargin: root.px(24)
                    width: Math.min(root.px(760), parent.width - root.px(96))
                    spacing: root.px(10)
                    // Narrow children hold the column's start edge (a bare child of a Column
                    // stays at the left when the page is mirrored).
                    Rectangle {
                        objectName: "series-category"
                        anchors.left: parent.left
                        width: catText.implicitWidth + root.px(20); height: catText.implicitHeight + root.px(8)
                        radius: height / 2
                        color: "#33FFFFFF"
                        TovraText {
                            id: catText
                            anchors.centerIn: parent
                            role: "label"
                            font.pixelSize: Math.max(12, root.px(15))
                            color: "white"
                            text: root.vm?.category ?? ""
                            elide: Text.ElideRight
                        }
                    }
                    TovraText {
                        width: parent.width
                        role: "title"
                        font.pixelSize: Math.max(24, root.px(40))
                        font.weight: Font.Bold
                        color: "white"
                        text: root.vm?.title ?? ""
                        maximumLineCount: 2
                        wrapMode: Text.WordWrap
                        elide: Text.ElideRight
                    }
                    Row {
                        objectName: "series-badges"
                        anchors.left: parent.left
                        spacing: root.px(10)
                        Repeater {
                            model: root.vm?.badges ?? []
                            Rectangle {
                                width: badgeText.implicitWidth + root.px(18); height: badgeText.implicitHeight + root.px(8)
                                radius: root.px(6)
                                color: "#26FFFFFF"
                                TovraText {
                                    id: badgeText
                                    anchors.centerIn: parent
                                    role: "label"
                                    font.pixelSize: Math.max(13, root.px(16))
                                    color: "#F0EAF8"
                                    text: modelData
                                }
                            }
                        }
                    }
                    Row {
                        objectName: "series-actions"
                        anchors.left: parent.left
                        spacing: root.px(14)
                        Repeater {
                            model: root.vm ? [root.vm.primaryLabel, root.vm.texts.playFromStart, ""] : []
                            Rectangle {
                                objectName: "series-action-" + index
                                readonly property bool focused: root.vm?.zone === "actions" && root.vm?.actionIndex === index
                                width: index === 2 ? root.px(60) : actionText.implicitWidth + root.px(64)
                                height: root.px(60)
                                radius: height / 2
                                color: index === 0 ? Theme.accent : "#33FFFFFF"
                                border.width: focused ? 2 : 0
                                border.color: "white"
                                scale: focused ? 1.04 : 1
                                Behavior on scale { NumberAnimation { duration: Motion.d(120) } }
                                Row {
                                    anchors.centerIn: parent
                                    spacing: root.px(8)
                                    KitIcon {
                                        objectName: "series-action-icon"
                                        anchors.verticalCenter: parent.verticalCenter
                                        visible: index !== 1
                                        name: index === 0 ? "play_arrow" : (root.vm?.favorite ? "favorite" : "favorite_border")
                                        size: root.px(28)
                                        color: index === 2 && root.vm?.favorite ? Theme.accent : "white"
                                    }
                                    TovraText {
                                        id: actionText
                                        objectName: "series-action-label"
                                        visible: index !== 2
                                        anchors.verticalCenter: parent.verticalCenter
                                        role: "label"
                                        font.pixelSize: Math.max(15, root.px(20))
                                        font.weight: Font.DemiBold
                                        color: "white"
                                        text: modelData
                                    }
                                }
                                TapHandler { onTapped: root.vm?.tapAction(index) }
                            }
                        }
                    }
                }
            }

            // Plot and cast.
            Column {
                visible: (root.vm?.plot ?? "") !== "" || (root.vm?.castLine ?? "") !== ""
                x: root.px(48)
                width: parent.width - root.px(96)
                topPadding: root.px(16)
                spacing: root.px(8)
                TovraText {
                    width: parent.width
                    visible: text !== ""
                    role: "body"
                    font.pixelSize: Math.max(15, root.px(20))
                    color: "#D8D0E4"
                    wrapMode: Text.WordWrap
                    text: root.vm?.plot ?? ""
                }
                TovraText {
                    width: parent.width
                    visible: text !== ""
                    role: "caption"
                    font.pixelSize: Math.max(13, root.px(17))
                    color: "#9C92AB"
                    wrapMode: Text.WordWrap
                    text: root.vm?.castLine ?? ""
                }
            }

            // Season pills: a list laid out from the start edge (the right in Arabic).
            ListView {
                id: pills
                objectName: "series-pills"
                visible: (root.vm?.seasonLabels.length ?? 0) > 0
                x: root.px(48)
                width: parent.width - root.px(96)
                height: visible ? root.px(84) : 0
                orientation: ListView.Horizontal
                spacing: root.px(12)
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: root.vm?.seasonLabels ?? []
                function revealPill(i) { if (i >= 0 && i < count) positionViewAtIndex(i, ListView.Contain) }
                delegate: Item {
                    required property int index
                    required property var modelData
                    objectName: "series-pill-" + index
                    width: pillRect.width
                    height: pills.height
                    TovraFocusable {
                        anchors.verticalCenter: parent.verticalCenter
                        width: pillRect.width
                        height: pillRect.height
                        focused: root.vm?.zone === "seasons" && root.vm?.seasonCursor === index
                        radius: root.px(26)
                        Rectangle {
                            id: pillRect
                            width: pillText.implicitWidth + root.px(40)
                            height: root.px(52)
                            radius: height / 2
                            color: index === root.vm?.selectedSeason ? Theme.accent : "#26FFFFFF"
                            TovraText {
                                id: pillText
                                anchors.centerIn: parent
                                role: "label"
                                font.pixelSize: Math.max(14, root.px(18))
                                color: "white"
                                text: modelData
                            }
                            TapHandler { onTapped: root.vm?.tapSeason(index) }
                        }
                    }
                }
            }

            // Episode rows.
            Column {
                x: root.px(48)
                width: parent.width - root.px(96)
                spacing: root.px(12)
                topPadding: root.px(8)
                Repeater {
                    id: episodeRepeater
                    model: root.vm?.episodes ?? []
                    Rectangle {
                        objectName: "series-episode-" + index
                        readonly property bool focused: root.vm?.zone === "eps" && root.vm?.epCursor === index
                        width: parent.width
                        height: root.px(128)
                        radius: root.px(12)
                        color: focused ? "#2A2236" : "#18131F"
                        border.width: focused ? 2 : 0
                        border.color: Theme.accent
                        Behavior on color { ColorAnimation { duration: Motion.d(120) } }
                        Row {
                            anchors.fill: parent
                            anchors.margins: root.px(14)
                            spacing: root.px(18)
                            Rectangle {
                                width: root.px(176); height: root.px(100)
                                radius: root.px(8)
                                color: "#241C30"
                                clip: true
                                KitIcon { anchors.centerIn: parent; name: "movie"; size: root.px(36); color: "#6F6580"; visible: still.status !== Image.Ready }
                                Image {
                                    id: still
                                    anchors.fill: parent
                                    source: modelData.still
                                    sourceSize.width: 256
                                    fillMode: Image.PreserveAspectCrop
                                    asynchronous: true
                                }
                                Rectangle {
                                    visible: modelData.progress > 0
                                    anchors.left: parent.left
                                    anchors.bottom: parent.bottom
                                    width: parent.width * modelData.progress
                                    height: 4
                                    color: Theme.accent
                                }
                            }
                            Column {
                                width: parent.width - root.px(176) - root.px(72) - 2 * root.px(18)
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: root.px(4)
                                TovraText {
                                    width: parent.width
                                    role: "label"
                                    font.pixelSize: Math.max(15, root.px(20))
                                    font.weight: Font.DemiBold
                                    color: "white"
                                    text: modelData.title
                                    elide: Text.ElideRight
                                }
                                TovraText {
                                    visible: text !== ""
                                    role: "caption"
                                    font.pixelSize: Math.max(12, root.px(15))
                                    color: "#9C92AB"
                                    text: modelData.duration
                                }
                                TovraText {
                                    width: parent.width
                                    visible: text !== ""
                                    role: "body"
                                    font.pixelSize: Math.max(13, root.px(16))
                                    color: "#BDB3CC"
                                    text: modelData.plot
                                    maximumLineCount: 2
                                    wrapMode: Text.WordWrap
                                    elide: Text.ElideRight
                                }
                            }
                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: root.px(56); height: width; radius: width / 2
                                color: parent.parent.focused ? Theme.accent : "#33FFFFFF"
                                KitIcon { anchors.centerIn: parent; name: "play_arrow"; size: root.px(30); color: "white" }
                            }
                        }
                        TapHandler { onTapped: root.vm?.tapEpisode(index) }
                    }
                }
            }
            Item { width: 1; height: root.px(48) }
        }
    }
}
