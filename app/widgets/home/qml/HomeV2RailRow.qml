import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The resume rail's row: a lazy horizontal list with a fixed pitch (tile plus gap), scrolled
// to the view model's offset (animated at full motion), clipped to a band half a gap outside
// the margins but not vertically, so the focus glow shows above and below.
Item {
    id: row
    required property QtObject viewModel
    property var items: []
    property real margin: 96
    property real endInset: Math.max(0, margin - gap)
    property real gap: 26
    property real itemWidth: 300
    property real artHeight: 140
    property real offset: 0
    property real u: 1
    property real titleSize: Math.max(21 * u, 12)
    property real subSize: Math.max(17.5 * u, 11)
    property real textInset: 14 * u
    property real clipInset: margin - gap / 2
    property int focusId: 0
    readonly property bool mirrored: LayoutMirroring.enabled
    property bool released: false
    readonly property alias list: list
    objectName: "homeRail"

    Connections {
        target: Qt.application
        function onAboutToQuit() { row.released = true }
    }

    Item {
        id: band
        x: row.clipInset
        y: -row.height
        width: Math.max(0, row.width - 2 * row.clipInset)
        height: 3 * row.height
        clip: true
        ListView {
            id: list
            objectName: "homeRailList"
            x: -row.clipInset
            y: row.height
            width: row.width
            height: row.height
            orientation: ListView.Horizontal
            interactive: false
            clip: false
            // Laid out left to right and turned round as a whole in right-to-left text, so the
            // offset means the same in both directions; each tile turns back.
            LayoutMirroring.enabled: false
            LayoutMirroring.childrenInherit: true
            transform: Scale { origin.x: list.width / 2; xScale: row.mirrored ? -1 : 1 }
            leftMargin: row.margin
            rightMargin: row.endInset
            // Tiles up to a screen ahead are made in the frames' idle time, not in the frame
            // that scrolls them in (the first frame that showed a new tile ran over 16 ms).
            cacheBuffer: Math.max(0, Math.ceil(row.width))
            model: row.items.length
            property real shown: row.offset
            Behavior on shown {
                enabled: Motion.full
                NumberAnimation { duration: 220; easing.type: Easing.InOutQuad }
            }
            contentX: -leftMargin + shown
            function settle() { contentX = Qt.binding(() => -list.leftMargin + list.shown) }
            onCountChanged: Qt.callLater(settle)
            onWidthChanged: Qt.callLater(settle)
            delegate: Item {
                id: cell
                required property int index
                width: row.itemWidth + row.gap
                height: list.height
                LayoutMirroring.enabled: row.mirrored
                LayoutMirroring.childrenInherit: true
                HomeV2RailTile {
                    x: 0
                    width: row.itemWidth
                    height: parent.height
                    transform: Scale { origin.x: row.itemWidth / 2; xScale: row.mirrored ? -1 : 1 }
                    item: row.items[cell.index]
                    index: cell.index
                    artHeight: row.artHeight
                    u: row.u
                    titleSize: row.titleSize
                    subSize: row.subSize
                    inset: row.textInset
                    focusId: row.focusId
                    released: row.released
                    onTapped: id => row.viewModel.tap(id)
                }
            }
        }
    }
}
