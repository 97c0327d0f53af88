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

        Repeater {
            model: root.rows ? root.rows.rows : []
            delegate: Loader {
                id: slot
                required property var modelData
                width: column.width
                sourceComponent: modelData.kind === "tile" ? tileRow
                    : modelData.kind === "header" ? headerRow
                    : modelData.kind === "info" ? infoRow
                    : modelData.kind === "card" ? cardRow
                    : modelData.kind === "caption" ? captionRow : gapRow
                Component {
                    id: tileRow
                    TovraSettingsTile {
                        objectName: slot.modelData.key
                        width: column.width
                        tile: slot.modelData.tile
                    }
                }
                Component {
                    id: headerRow
                    TovraSettingsSectionHeader {
                        width: column.width
                        title: slot.modelData.title
                        first: slot.modelData.first
                    }
                }
                Component {
                    id: infoRow
                    TovraInfoRow {
                        objectName: slot.modelData.key
                        width: column.width
                        title: slot.modelData.title
                        subtitle: slot.modelData.subtitle
                        icon: slot.modelData.icon
                        tone: slot.modelData.tone
                        detail: slot.modelData.detail
                        status: slot.modelData.status
                        liveDot: slot.modelData.dot
                        leftToRight: slot.modelData.ltr
                        tall: root.tall
                    }
                }
                Component {
                    id: cardRow
                    SettingsInfoCard {
                        objectName: slot.modelData.key
                        width: column.width
                        icon: slot.modelData.icon
                        tone: slot.modelData.tone
                        title: slot.modelData.title
                        subtitle: slot.modelData.subtitle
                        note: slot.modelData.note
                        titleKey: slot.modelData.titleKey || ""
                        subtitleKey: slot.modelData.subtitleKey || ""
                        noteKey: slot.modelData.noteKey || ""
                    }
                }
                Component {
                    id: captionRow
                    TovraText {
                        objectName: slot.modelData.key || ""
                        width: column.width
                        role: "caption"
                        color: Theme.textMuted
                        horizontalAlignment: Text.AlignHCenter
                        text: slot.modelData.title
                        wrapMode: Text.Wrap
                    }
                }
                Component {
                    id: gapRow
                    Item { width: 1; height: slot.modelData.height || 0 }
                }
            }
        }
    }
}
