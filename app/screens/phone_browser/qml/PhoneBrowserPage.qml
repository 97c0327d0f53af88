import QtQuick
import Ombrix.Kit
import Ombrix.PhoneBrowser
import "qrc:/ui/kit/qml"
import "qrc:/widgets/loading/qml"
import "qrc:/widgets/phone_browser/qml"

// The phone browser page (PhoneBrowserPage decides): a state screen, or the browsing layout
// of a bar and the content list with its floating header (search field, chips), the category
// panel in landscape and the notch rail over a deep side inset.
Rectangle {
    id: page
    required property QtObject viewModel
    readonly property QtObject vm: viewModel
    readonly property var lay: vm.layout
    color: "#0B0812"

    onWidthChanged: vm.setWindowSize(width, height)
    onHeightChanged: vm.setWindowSize(width, height)
    Component.onCompleted: vm.setWindowSize(width, height)

    // ---- state screens ----
    Loader {
        anchors.fill: parent
        active: page.vm.view === "loading" || page.vm.view === "failed"
        sourceComponent: Component { SectionLoadingPanel { viewModel: page.vm.loadingPanel } }
    }
    Loader {
        anchors.fill: parent
        active: page.vm.view === "busy" || page.vm.view === "emptySection"
        sourceComponent: messageView
    }
    Loader {
        anchors.fill: parent
        active: page.vm.view === "browse"
        sourceComponent: browseView
    }

    // A pill button: a press-feedback control at least 220 × 52 with round ends.
    component PillButton: PhoneTapArea {
        id: pill
        property string text: ""
        property bool primary: false
        width: Math.max(220, pillLabel.implicitWidth + 48)
        height: 52
        radius: 26
        label: text
        Rectangle {
            anchors.fill: parent
            radius: 26
            color: pill.primary ? Theme.accent : Qt.rgba(1, 1, 1, pill.focused ? 0.14 : 0.08)
        }
        TovraText {
            id: pillLabel
            anchors.centerIn: parent
            role: "label"
            text: pill.text
            font.bold: true
            color: pill.primary ? "#000000" : "#FFFFFF"
        }
    }

    Component {
        id: messageView
        Flickable {
            id: messageFlick
            contentHeight: Math.max(height, messageColumn.implicitHeight + 48)
            clip: true
            Column {
                id: messageColumn
                width: Math.min(messageFlick.width - 48, 560)
                anchors.horizontalCenter: parent.horizontalCenter
                y: Math.max(24, (messageFlick.height - implicitHeight) / 2)
                spacing: 14
                KitIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: page.vm.message.icon || "info_outline"
                    size: 48
                    color: Theme.accent
                    opacity: 0.8
                }
                TovraText {
                    width: parent.width
                    visible: (page.vm.message.title || "") !== ""
                    horizontalAlignment: Text.AlignHCenter
                    role: "title"
                    text: page.vm.message.title || ""
                    font.bold: true
                    wrapMode: Text.WordWrap
                }
                TovraText {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    role: "body"
                    color: "#B3A9C4"
                    text: page.vm.message.text || ""
                    wrapMode: Text.WordWrap
                }
                TovraText {
                    width: parent.width
                    visible: (page.vm.message.hint || "") !== ""
                    horizontalAlignment: Text.AlignHCenter
                    role: "caption"
                    color: "#B3A9C4"
                    text: page.vm.message.hint || ""
                    wrapMode: Text.WordWrap
                }
                Item { width: 1; height: 8 }
                PillButton {
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: (page.vm.message.actionLabel || "") !== ""
                    key: "phone.message.action"
                    group: page.vm.rootGroup
                    text: page.vm.message.actionLabel || ""
                    primary: true
                    autofocus: visible
                    onTapped: page.vm.tapMessageAction()
                }
                PillButton {
                    anchors.horizontalCenter: parent.horizontalCenter
                    key: "phone.message.back"
                    group: page.vm.rootGroup
                    text: page.vm.message.backLabel || ""
                    autofocus: (page.vm.message.actionLabel || "") === ""
                    onTapped: page.vm.tapBack()
                }
            }
        }
    }

    // The search field inside a tap, so the D-pad can land on it and OK starts typing. The
    // bar and the header each have a place for it; only the shown one joins the focus group
    // and drives the field.
    component SearchBox: PhoneTapArea {
        id: box
        key: "phone.search"
        group: box.visible ? page.vm.paneGroup : null
        label: page.vm.texts.search
        radius: 22
        height: 44
        onTapped: page.vm.focusSearchField()
        TvSearchField {
            anchors.fill: parent
            field: box.visible ? page.vm.searchField : null
        }
    }

    Component {
        id: headerView
        Column {
            spacing: 4
            Item {
                visible: page.lay.searchInHeader
                width: parent.width
                height: visible ? 48 : 0
                SearchBox {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            PhoneChipRow {
                visible: page.lay.chipsInHeader
                width: parent.width
                chips: page.vm.chips
                selectedIndex: page.vm.chipSelectedIndex
                textScale: page.lay.textScale
                group: page.vm.paneGroup
                moreLabel: page.vm.texts.categories
                onSelect: (i) => page.vm.tapChip(i)
                onOpenSheet: page.vm.tapFilter()
            }
        }
    }

    Component {
        id: browseView
        Item {
            id: browse
            readonly property bool rtl: page.lay.rtl
            // The row of panel and pane, laid out from the start edge.
            PhoneCategoryPanel {
                id: panel
                visible: page.lay.leftNav
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.topMargin: page.lay.topInset
                width: visible ? page.lay.panelWidth : 0
                entries: page.vm.panelEntries
                selectedIndex: page.vm.panelSelectedIndex
                rowExtent: page.lay.panelRowExtent
                startInset: page.lay.startInset
                bottomInset: page.lay.bottomInset
                group: page.vm.panelGroup
                title: page.vm.texts.categories
                backLabel: page.vm.texts.back
                sheetLabel: page.vm.texts.searchCategories
                onSelect: (i) => page.vm.tapPanelEntry(i)
                onOpenSheet: page.vm.tapFilter()
                onBack: page.vm.tapBack()
            }
            Item {
                id: pane
                anchors.left: panel.right
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.topMargin: page.lay.topInset
                anchors.leftMargin: page.lay.leftNav ? 0 : page.lay.startInset
                anchors.rightMargin: page.lay.endInset

                // ---- the bar ----
                Item {
                    id: bar
                    objectName: "phone.bar"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    height: page.lay.barHeight
                    readonly property var b: page.vm.bar
                    PhoneTapArea {
                        id: barBack
                        visible: bar.b.backAllowed
                        anchors.left: parent.left
                        anchors.leftMargin: 4
                        anchors.verticalCenter: parent.verticalCenter
                        width: visible ? 48 : 0
                        height: 48
                        radius: 24
                        key: "phone.bar.back"
                        group: page.vm.paneGroup
                        label: bar.b.backLabel
                        onTapped: page.vm.tapBack()
                        KitIcon {
                            anchors.centerIn: parent
                            name: browse.rtl ? "arrow_forward" : "arrow_back"
                            size: 24
                            color: "#FFFFFF"
                        }
                    }
                    TovraText {
                        id: barTitle
                        anchors.left: barBack.right
                        anchors.leftMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        width: bar.b.searchEmbedded ? Math.min(parent.width * 0.34, 240)
                                                    : parent.width - barBack.width - 16 - barEnd.width
                        role: "title"
                        font.bold: true
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        text: bar.b.title
                    }
                    SearchBox {
                        visible: bar.b.searchEmbedded
                        anchors.left: barTitle.right
                        anchors.right: parent.right
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Row {
                        id: barEnd
                        visible: !bar.b.searchEmbedded
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 4
                        PhoneTapArea {
                            visible: bar.b.compact
                            width: 48; height: 48; radius: 24
                            key: "phone.bar.search"
                            group: page.vm.paneGroup
                            label: bar.b.searchLabel
                            onTapped: page.vm.tapSearchButton()
                            KitIcon { anchors.centerIn: parent; name: "search"; size: 24; color: "#FFFFFF" }
                        }
                        PhoneTapArea {
                            visible: bar.b.compact && bar.b.filterAllowed
                            width: 48; height: 48; radius: 24
                            key: "phone.bar.filter"
                            group: page.vm.paneGroup
                            label: bar.b.filterLabel
                            onTapped: page.vm.tapFilter()
                            KitIcon { anchors.centerIn: parent; name: "tune"; size: 24; color: "#FFFFFF" }
                        }
                        Rectangle {
                            visible: !bar.b.compact && bar.b.countAllowed
                            anchors.verticalCenter: parent.verticalCenter
                            width: countText.implicitWidth + 20
                            height: 26
                            radius: 13
                            color: Qt.rgba(1, 1, 1, 0.08)
                            TovraText {
                                id: countText
                                anchors.centerIn: parent
                                role: "caption"
                                color: "#B3A9C4"
                                text: bar.b.count
                            }
                        }
                    }
                }

                // ---- the content list ----
                PhoneContent {
                    id: contentList
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: bar.bottom
                    anchors.bottom: parent.bottom
                    content: page.vm.content
                    results: page.vm.results
                    header: page.lay.headerExtent > 0 ? headerView : null
                    headerHeight: page.lay.headerExtent
                    textScale: page.lay.textScale
                    bottomInset: page.lay.bottomInset
                    leftNav: page.lay.leftNav
                    screenHeight: page.height
                    onScrolled: (offset) => page.vm.scrolled(offset)
                    Connections {
                        target: page.vm
                        function onScrollToTop() { contentList.jumpToTop() }
                    }
                }
            }

            // ---- the notch rail over its edge ----
            PhoneNotchRail {
                visible: page.lay.rail !== ""
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                x: page.lay.rail === "left" ? 0 : parent.width - width
                width: page.lay.railWidth
                current: page.lay.railCurrent
                leftSide: page.lay.rail === "left"
                edgeInset: page.lay.bottomInset
                labels: [page.vm.texts.liveTv, page.vm.texts.movies, page.vm.texts.series, page.vm.texts.library]
                group: page.vm.railGroup
                onSelect: (target) => page.vm.tapRail(target)
            }
        }
    }
}
