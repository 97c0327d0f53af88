import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/browser/qml"
import "qrc:/widgets/browser/qml/BrowserColors.js" as C

// The channel panel: header with the count chip, the search field and its hints, then the
// channel rows (live, radio), the poster grid (movies, series), the master list, the locked
// card or the empty text.
Rectangle {
    id: panel
    required property QtObject vm
    property bool marked: false
    readonly property string bodyKind: vm?.body ?? ""
    color: marked ? Qt.rgba(0.545, 0.361, 0.965, 0.03) : C.panel

    Rectangle {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 3
        color: C.accent
        visible: panel.marked
        z: 2
    }
    Item {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 38
        Text {
            objectName: "channelHeader"
            anchors.left: parent.left
            anchors.leftMargin: 14
            anchors.right: countChip.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            horizontalAlignment: Text.AlignLeft
            text: panel.vm?.header.title || ""
            elide: Text.ElideRight
            maximumLineCount: 1
            color: C.accent
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
        Rectangle {
            id: countChip
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            width: countText.implicitWidth + 14
            height: 20
            radius: 10
            color: C.card
            Text {
                id: countText
                objectName: "channelCount"
                anchors.centerIn: parent
                text: panel.vm?.header.count || "0"
                color: C.dim
                font.pixelSize: 9
            }
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: C.card
        }
    }
    TvSearchField {
        id: search
        objectName: "chSearchField"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        anchors.margins: 10
        field: panel.vm?.chSearch ?? null
    }
    Column {
        id: hints
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: search.bottom
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: panel.vm?.hints.length > 0 ? 6 : 0
        Repeater {
            model: panel.vm?.hints
            Text {
                required property string modelData
                width: hints.width
                text: modelData
                elide: Text.ElideRight
                maximumLineCount: 1
                color: C.muted
                font.pixelSize: 10
            }
        }
    }
    Item {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: hints.bottom
        anchors.bottom: parent.bottom
        anchors.topMargin: 6
        onHeightChanged: panel.vm?.setViewports(-1, height)
        onWidthChanged: panel.vm?.setChannelPanelWidth(width)
        Component.onCompleted: panel.vm?.setChannelPanelWidth(width)

        Text {
            anchors.centerIn: parent
            visible: panel.bodyKind === "empty"
            text: panel.vm?.catEmpty.emptyBody || ""
            color: C.dim
            font.pixelSize: 12
        }
        Column {
            objectName: "lockedCard"
            anchors.centerIn: parent
            visible: panel.bodyKind === "locked"
            spacing: 0
            KitIcon { anchors.horizontalCenter: parent.horizontalCenter; name: "lock"; size: 34; color: C.muted }
            Item { width: 1; height: 12 }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: panel.vm?.texts.tr("adultContentLocked") ?? ""
                color: C.light
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
            Item { width: 1; height: 6 }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: panel.vm?.texts.tr("lockedCategoryCard") ?? ""
                color: C.muted
                font.pixelSize: 11
            }
            TapHandler { onTapped: panel.vm?.tapLockedCard() }
        }
        ListView {
            id: rows
            objectName: "channelList"
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            visible: panel.bodyKind === "list"
            clip: true
            model: panel.bodyKind === "list" ? panel.vm?.items : null
            cacheBuffer: 2000
            topMargin: 4
            bottomMargin: 4
            boundsBehavior: Flickable.StopAtBounds
            contentY: (panel.vm?.chOffset ?? 0) - topMargin
            delegate: Item {
                id: line
                required property int index
                required property string name
                required property string initial
                required property string logo
                required property string programme
                required property string badge
                required property int number
                required property bool cursor
                width: ListView.view.width
                height: 62
                ChRow {
                    anchors.fill: parent
                    name: line.name
                    initial: line.initial
                    logo: line.logo
                    programme: line.programme
                    badge: line.badge
                    number: line.number
                    focused: line.cursor && panel.vm?.listFocus === "ch"
                    previewing: line.cursor && panel.vm?.zone === "preview"
                }
                TapHandler {
                    onTapped: panel.vm?.tapRow(line.index)
                    onDoubleTapped: panel.vm?.doubleTapRow(line.index)
                }
            }
        }
        GridView {
            id: grid
            objectName: "posterGrid"
            anchors.fill: parent
            visible: panel.bodyKind === "grid"
            clip: true
            model: panel.bodyKind === "grid" ? panel.vm?.items : null
            leftMargin: 12
            topMargin: 12
            bottomMargin: 12
            cellWidth: (panel.vm?.gridCellWidth ?? 0) + 12
            cellHeight: panel.vm?.gridRowExtent ?? 0
            cacheBuffer: 800
            boundsBehavior: Flickable.StopAtBounds
            contentY: (panel.vm?.chOffset ?? 0) - topMargin
            delegate: Item {
                id: slot
                required property int index
                required property bool placeholder
                required property bool locked
                required property bool cursor
                required property var title
                required property var initial
                required property var poster
                required property var badge
                required property var year
                required property var favorite
                readonly property bool focusedCell: cursor && panel.vm?.listFocus === "ch"
                width: panel.vm?.gridCellWidth ?? 0
                height: (panel.vm?.gridRowExtent ?? 12) - 12
                PosterPlaceholderCell {
                    anchors.fill: parent
                    visible: slot.placeholder
                    focused: slot.focusedCell
                }
                LockedPosterCell {
                    anchors.fill: parent
                    visible: !slot.placeholder && slot.locked
                    focused: slot.focusedCell
                    text: panel.vm?.texts.tr("adultContentLocked") ?? ""
                }
                Loader {
                    anchors.fill: parent
                    active: !slot.placeholder && !slot.locked
                    sourceComponent: PosterCell {
                        focused: slot.focusedCell
                        title: slot.title || ""
                        initial: slot.initial || "?"
                        poster: slot.poster || ""
                        badge: slot.badge || ""
                        year: slot.year || ""
                        favorite: slot.favorite === true
                    }
                }
                TapHandler {
                    enabled: !slot.placeholder
                    onTapped: panel.vm?.tapCell(slot.index)
                    onLongPressed: panel.vm?.longPressCell(slot.index)
                }
            }
        }
        Loader {
            id: masterLoader
            objectName: "masterLoader"
            anchors.fill: parent
            // Master search starts after the panel is built: the list is loaded whenever it
            // becomes the body, with its view model as a required property.
            readonly property string view: panel.bodyKind === "master" ? (panel.vm?.masterView.toString() ?? "") : ""
            readonly property QtObject listModel: panel.vm?.masterObject ?? null
            property QtObject loadedModel: null
            function reload() {
                const want = view !== "" && listModel !== null
                if (want && source.toString() === view && loadedModel === listModel) return
                loadedModel = want ? listModel : null
                if (want) setSource(view, { "viewModel": listModel, "browser": panel.vm })
                else source = ""
            }
            onViewChanged: reload()
            onListModelChanged: reload()
            Component.onCompleted: reload()
        }
    }
}
