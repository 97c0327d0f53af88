import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The rows of a settings page (SettingsRows decides): section headers, tiles, info rows,
// cards, captions and gaps in one scrolling column at most 680 wide, centred at the top.
Flickable {
    id: root
    required property QtObject rows
    property bool tall: false
    property real sideMargin: 24
    contentWidth: width
    contentHeight: column.height + 40
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    Column {
        id: column
        y: 8
        x: (root.width - width) / 2
        width: Math.min(680, root.width - 2 * root.sideMargin)
        spacing: 10

        // Rows are kept by their place: a rebuild with as many rows (a language change, a new
        // value) updates the drawn rows instead of making them anew, so the rows keep their
        // places and a tile focused in the same moment scrolls to where it really is.
        Repeater {
            model: root.rows ? root.rows.count : 0
            delegate: Loader {
                id: slot
                required property int index
                readonly property var row: (root.rows ? root.rows.rows[index] : undefined) || ({})
                width: column.width
                sourceComponent: row.kind === "tile" ? tileRow
                    : row.kind === "header" ? headerRow
                    : row.kind === "info" ? infoRow
                    : row.kind === "card" ? cardRow
                    : row.kind === "caption" ? captionRow : gapRow
                Component {
                    id: tileRow
                    TovraSettingsTile {
                        objectName: slot.row.key
                        width: column.width
                        tile: slot.row.tile
                    }
                }
                Component {
                    id: headerRow
                    TovraSettingsSectionHeader {
                        width: column.width
                        title: slot.row.title
                        first: slot.row.first
                    }
                }
                Component {
                    id: infoRow
                    TovraInfoRow {
                        objectName: slot.row.key
                        width: column.width
                        title: slot.row.title
                        subtitle: slot.row.subtitle
                        icon: slot.row.icon
                        tone: slot.row.tone
                        detail: slot.row.detail
                        status: slot.row.status
                        liveDot: slot.row.dot
                        leftToRight: slot.row.ltr
                        tall: root.tall
                    }
                }
                Component {
                    id: cardRow
                    SettingsInfoCard {
                        objectName: slot.row.key
                        width: column.width
                        icon: slot.row.icon
                        tone: slot.row.tone
                        title: slot.row.title
                        subtitle: slot.row.subtitle
                        note: slot.row.note
                        titleKey: slot.row.titleKey || ""
                        subtitleKey: slot.row.subtitleKey || ""
                        noteKey: slot.row.noteKey || ""
                    }
                }
                Component {
                    id: captionRow
                    TovraText {
                        objectName: slot.row.key || ""
                        width: column.width
                        role: "caption"
                        color: Theme.textMuted
                        horizontalAlignment: Text.AlignHCenter
                        text: slot.row.title
                        wrapMode: Text.Wrap
                    }
                }
                Component {
                    id: gapRow
                    Item { width: 1; height: slot.row.height || 0 }
                }
            }
        }
    }
}
