import QtQuick
import Ombrix.Kit
import Ombrix.PhoneBrowser
import "qrc:/ui/kit/qml"
import "qrc:/widgets/phone_browser/qml"

// The content list of the phone browser page in the form its model chooses: live rows (a
// list, or cards in a grid), the poster grid, the master-search results, the lock card or a
// hint. The page's floating header (`header`, `headerHeight`) scrolls with the shown list. Rows are
// built lazily at a fixed size; they re-read their data when the listing's revision rises and
// their hearts when the favourites' revision rises.
Item {
    id: pc
    required property QtObject content
    property QtObject results: null
    property Component header: null
    property real headerHeight: 0
    property real textScale: 1
    property real bottomInset: 0
    property bool leftNav: false
    property real screenHeight: height
    readonly property string mode: content.mode
    readonly property var live: content.live
    readonly property var posters: content.posters
    readonly property Item list: mode === "results" ? resultsList
                                : (mode === "posters" ? posterGrid : (mode === "live" ? liveGrid : other))
    signal scrolled(real offset)

    function jumpToTop() {
        if (list && list.contentY !== list.originY)
            list.contentY = list.originY
    }
    function updateGeometry() { content.setGeometry(width, screenHeight, leftNav, textScale, bottomInset) }
    onWidthChanged: updateGeometry()
    onScreenHeightChanged: updateGeometry()
    onLeftNavChanged: updateGeometry()
    onTextScaleChanged: updateGeometry()
    onBottomInsetChanged: updateGeometry()
    Component.onCompleted: updateGeometry()
    onResultsChanged: if (results) results.setTextScale(textScale)

    // The page finds "the first visible item" inside the list on screen; and only the shown
    // view carries the header, so the search field and chips exist once.
    Binding { target: pc.content.group; property: "item"; value: pc.list }
    Binding { target: pc.results ? pc.results.group : null; property: "item"; value: resultsList; when: pc.results !== null }

    // The view puts its header after its start margin; the header is drawn from the view's own
    // edge instead, so the search field and chips sit alike (and inside the screen) in every list.
    Component {
        id: headerSlot
        Item {
            id: slot
            readonly property Flickable view: ListView.view ? ListView.view : (GridView.view ? GridView.view : null)
            width: view ? view.width : pc.width
            height: pc.headerHeight
            Loader {
                x: slot.view ? slot.view.contentX - slot.x : 0
                width: slot.width
                height: pc.headerHeight
                sourceComponent: pc.header
            }
        }
    }

    // ---- live rows (one column: a list) ----
    GridView {
        id: liveGrid
        objectName: "phone.content.live"
        anchors.fill: parent
        visible: pc.mode === "live"
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // Each cell carries its spacing at its end; the last column's lies in the end margin.
        leftMargin: pc.LayoutMirroring.enabled ? pc.live.sideMargin - pc.live.spacing : pc.live.sideMargin
        rightMargin: pc.LayoutMirroring.enabled ? pc.live.sideMargin : pc.live.sideMargin - pc.live.spacing
        topMargin: pc.live.topMargin
        bottomMargin: pc.live.bottomMargin
        header: pc.headerHeight > 0 && visible ? headerSlot : null
        cellWidth: Math.max(1, (width - 2 * pc.live.sideMargin + pc.live.spacing) / pc.live.columns)
        cellHeight: pc.live.rowHeight + pc.live.spacing
        model: visible ? pc.content.count : 0
        onContentYChanged: pc.scrolled(contentY - originY)
        delegate: Item {
            id: liveSlot
            required property int index
            width: GridView.view.cellWidth
            height: GridView.view.cellHeight
            readonly property var row: { pc.content.revision; return pc.content.liveRow(index) }
            readonly property var heartData: { pc.content.favouritesRevision; pc.content.revision; return pc.content.heartOf(index) }
            PhoneLiveRow {
                anchors.left: parent.left
                visible: liveSlot.row.ready === true
                width: parent.width - pc.live.spacing
                height: pc.live.rowHeight
                row: liveSlot.row
                card: pc.live.grid
                group: pc.content.group
                tapKey: "phone.live." + liveSlot.index
                onTapped: pc.content.tap(liveSlot.index)
                onLongPressed: pc.content.longPress(liveSlot.index)
                trailing: PhoneHeart {
                    favourite: liveSlot.heartData.favourite === true
                    label: liveSlot.heartData.label || ""
                    group: pc.content.group
                    key: "phone.heart." + liveSlot.index
                    onTapped: pc.content.heart(liveSlot.index)
                }
            }
        }
    }

    // ---- posters ----
    GridView {
        id: posterGrid
        objectName: "phone.content.posters"
        anchors.fill: parent
        visible: pc.mode === "posters"
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        leftMargin: pc.LayoutMirroring.enabled ? pc.posters.sideMargin - pc.posters.spacing : pc.posters.sideMargin
        rightMargin: pc.LayoutMirroring.enabled ? pc.posters.sideMargin : pc.posters.sideMargin - pc.posters.spacing
        topMargin: pc.posters.topMargin
        bottomMargin: pc.posters.bottomMargin
        header: pc.headerHeight > 0 && visible ? headerSlot : null
        cellWidth: pc.posters.cellWidth + pc.posters.spacing
        cellHeight: pc.posters.cellHeight + pc.posters.spacing
        model: visible ? pc.content.count : 0
        onContentYChanged: pc.scrolled(contentY - originY)
        delegate: Item {
            id: posterSlot
            required property int index
            width: GridView.view.cellWidth
            height: GridView.view.cellHeight
            readonly property var cell: { pc.content.revision; return pc.content.poster(index) }
            readonly property var heartData: { pc.content.favouritesRevision; pc.content.revision; return pc.content.heartOf(index) }
            PhonePosterPlaceholder {
                anchors.left: parent.left
                visible: posterSlot.cell.kind === "placeholder"
                width: pc.posters.cellWidth
                height: pc.posters.cellHeight
            }
            PhoneLockedPoster {
                anchors.left: parent.left
                visible: posterSlot.cell.kind === "locked"
                width: pc.posters.cellWidth
                height: pc.posters.cellHeight
                text: pc.content.texts.locked
                group: visible ? pc.content.group : null
                key: "phone.poster." + posterSlot.index
                onTapped: pc.content.tap(posterSlot.index)
            }
            Loader {
                active: posterSlot.cell.kind === "poster"
                anchors.left: parent.left
                width: pc.posters.cellWidth
                height: pc.posters.cellHeight
                sourceComponent: PhonePosterCell {
                    // A slot torn down while the list shrinks reads its cell as undefined once more.
                    cell: posterSlot.cell || ({})
                    progress: (posterSlot.cell || {}).progress
                    titleSize: pc.posters.titleSize
                    captionSize: pc.posters.captionSize
                    group: pc.content.group
                    tapKey: "phone.poster." + posterSlot.index
                    longPressEnabled: (posterSlot.cell || {}).heart === true
                    onTapped: pc.content.tap(posterSlot.index)
                    onLongPressed: pc.content.longPress(posterSlot.index)
                    heart: (posterSlot.cell || {}).heart === true
                    favourite: (posterSlot.heartData || {}).favourite === true
                    heartLabel: (posterSlot.heartData || {}).label || ""
                    heartKey: "phone.heart." + posterSlot.index
                    onHeartTapped: pc.content.heart(posterSlot.index)
                }
            }
        }
    }
    // ---- master-search results ----
    ListView {
        id: resultsList
        objectName: "phone.content.results"
        anchors.fill: parent
        visible: pc.mode === "results"
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        leftMargin: 12
        rightMargin: 12
        bottomMargin: pc.bottomInset + 8
        header: pc.headerHeight > 0 && visible ? headerSlot : null
        model: visible && pc.results && pc.results.state === "list" ? pc.results.count : 0
        onContentYChanged: {
            pc.scrolled(contentY - originY)
            if (visible && pc.results)
                pc.results.scrolled(contentHeight - (contentY - originY) - height)
        }
        delegate: PhoneResultRow {
            required property int index
            width: ListView.view.width - 24
            height: pc.results.rowHeight
            row: { pc.results.revision; return pc.results.row(index) }
            group: pc.results.group
            goToLabel: pc.results.goToLabel
            tapKey: "phone.result." + index
            onOpened: pc.results.open(index)
            onGoTo: pc.results.goToCategory(index)
        }
        footer: Item { width: 1; height: 1 }
    }

    // ---- hints, the lock card and the empty form ----
    Flickable {
        id: other
        anchors.fill: parent
        visible: pc.mode === "hint" || pc.mode === "lock" || pc.mode === "none"
                 || (pc.mode === "results" && (!pc.results || pc.results.state !== "list"))
        contentHeight: height
        boundsBehavior: Flickable.StopAtBounds
        Loader {
            id: otherHeader
            width: parent.width
            height: pc.headerHeight
            active: pc.headerHeight > 0 && other.visible
            sourceComponent: pc.header
        }
        Item {
            anchors.top: otherHeader.bottom
            width: parent.width
            height: other.height - pc.headerHeight
            TovraText {
                anchors.fill: parent
                anchors.margins: 24
                visible: pc.mode === "hint" || (pc.mode === "results" && pc.results && pc.results.state === "hint")
                role: "body"
                text: pc.mode === "results" ? (pc.results ? pc.results.hint : "") : pc.content.hint
                font.pixelSize: 15
                color: "#B3A9C4"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.Wrap
            }
            Loader {
                anchors.fill: parent
                anchors.margins: 16
                active: pc.mode === "lock"
                sourceComponent: PhoneTapArea {
                    id: lockCard
                    radius: 16
                    key: "phone.lock"
                    group: pc.content.group
                    autofocus: true
                    label: pc.content.texts.lockTitle
                    onTapped: pc.content.lockTap()
                    Rectangle {
                        anchors.fill: parent
                        radius: 16
                        color: lockCard.focused ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(1, 1, 1, 0.05)
                        border.width: 1
                        border.color: Qt.rgba(1, 1, 1, 0.07)
                        Column {
                            anchors.centerIn: parent
                            width: parent.width - 48
                            spacing: 10
                            KitIcon { anchors.horizontalCenter: parent.horizontalCenter; name: "lock"; size: 40; color: Theme.accent }
                            TovraText {
                                width: parent.width
                                role: "title"
                                text: pc.content.texts.lockTitle
                                font.pixelSize: 18
                                font.weight: Font.Bold
                                color: "#FFFFFF"
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.Wrap
                            }
                            TovraText {
                                width: parent.width
                                role: "body"
                                text: pc.content.texts.lockBody
                                font.pixelSize: 14
                                color: "#B3A9C4"
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }
            }
        }
    }
}
