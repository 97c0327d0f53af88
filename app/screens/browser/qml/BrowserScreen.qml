import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/guide/qml"
import "qrc:/widgets/loading/qml"
import "qrc:/widgets/browser/qml"
import "qrc:/widgets/browser/qml/BrowserColors.js" as C

// The TV browser of one section (BrowserScreenState decides): the top bar over the category,
// channel and preview panels, or a full-screen placeholder while the section's data is
// missing; the section picker over it. Laid out at 1280 wide and scaled to the window.
Rectangle {
    id: screen
    required property QtObject viewModel
    readonly property QtObject vm: viewModel
    color: C.background

    ScaledCanvas {
        id: scaled
        anchors.fill: parent

        Item {
            id: page
            anchors.fill: parent

            Loader {
                anchors.fill: parent
                active: screen.vm?.view === "layout"
                sourceComponent: layoutView
            }
            Loader {
                anchors.fill: parent
                active: screen.vm?.view === "preparing" || screen.vm?.view === "panel"
                sourceComponent: Component {
                    SectionLoadingPanel { viewModel: screen.vm?.panel ?? null }
                }
            }
            Loader {
                anchors.fill: parent
                active: screen.vm?.view === "loading"
                sourceComponent: loadingView
            }
            Loader {
                anchors.fill: parent
                active: screen.vm?.view === "empty" || screen.vm?.view === "busy"
                sourceComponent: messageView
            }
            Loader {
                anchors.fill: parent
                active: screen.vm?.picker.open === true
                sourceComponent: pickerView
            }
            // The live fullscreen view and the preview engine's cards, over everything.
            Loader {
                anchors.fill: parent
                readonly property QtObject part: screen.vm?.previewObject ?? null
                active: part !== null && part.overlayUp === true
                sourceComponent: Component {
                    Loader {
                        Component.onCompleted: setSource(screen.vm?.previewObject.overlayView,
                                                         { "viewModel": screen.vm?.previewObject.fullscreen })
                    }
                }
            }
        }
    }

    // ---- placeholders ----
    Component {
        id: loadingView
        Item {
            objectName: "browserLoading"
            Column {
                anchors.centerIn: parent
                spacing: 16
                LoadingSpinner { anchors.horizontalCenter: parent.horizontalCenter; size: 40 }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: screen.vm?.scaffold.text || ""
                    color: C.light
                    font.pixelSize: 15
                }
            }
        }
    }

    Component {
        id: messageView
        Item {
            objectName: "browserMessage"
            readonly property var s: screen.vm?.scaffold
            TovraBackChip {
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.margins: 24
                size: 40
                accessibleName: screen.vm?.texts.tr("settingsBack") ?? ""
                TapHandler { onTapped: screen.vm?.tapBack() }
            }
            Column {
                anchors.centerIn: parent
                width: Math.min(parent.width - 80, 640)
                spacing: 14
                KitIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: parent.parent.s.icon || "video_library"
                    size: 64
                    color: C.muted
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: text !== ""
                    text: parent.parent.s.title || ""
                    color: "#FFFFFF"
                    font.pixelSize: 24
                    font.bold: true
                }
                Repeater {
                    model: parent.parent.s.lines || []
                    Text {
                        required property string modelData
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: modelData
                        color: C.light
                        font.pixelSize: 16
                    }
                }
                Text {
                    width: parent.width
                    visible: text !== ""
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: parent.parent.s.body || ""
                    color: C.light
                    font.pixelSize: 16
                }
                Text {
                    width: parent.width
                    visible: text !== ""
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: parent.parent.s.hint || ""
                    color: C.muted
                    font.pixelSize: 13
                }
                Item { width: 1; height: 8 }
                Repeater {
                    model: parent.parent.s.buttons || []
                    TvActionButton {
                        required property string modelData
                        required property int index
                        objectName: "scaffoldButton" + index
                        anchors.horizontalCenter: parent.horizontalCenter
                        label: modelData
                        primary: index === 0
                        focused: screen.vm?.scaffoldFocus === index
                        onPressed: screen.vm?.tapScaffoldButton(index)
                    }
                }
            }
        }
    }

    // ---- the browser layout ----
    Component {
        id: layoutView
        Item {
            id: layout
            objectName: "browserLayout"
            readonly property bool live: !screen.vm?.vod
            readonly property string zone: screen.vm?.zone ?? ""

            BrowserTopBar {
                id: topBar
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                vm: screen.vm
            }

            // Category panel.
            BrowserCategoryPanel {
                id: catPanel
                anchors.left: parent.left
                anchors.top: topBar.bottom
                anchors.bottom: parent.bottom
                width: 210
                vm: screen.vm
                marked: layout.zone === "cat"
                opacity: layout.zone === "cat" ? 1 : 0.5
                Behavior on opacity { enabled: Motion.enableAnimations; NumberAnimation { duration: 90 } }
            }
            Rectangle {
                id: divider1
                anchors.left: catPanel.right
                anchors.top: topBar.bottom
                anchors.bottom: parent.bottom
                width: 1
                color: C.card
            }
            BrowserChannelPanel {
                id: chPanel
                anchors.left: divider1.right
                anchors.right: layout.live ? divider2.left : parent.right
                anchors.top: topBar.bottom
                anchors.bottom: parent.bottom
                vm: screen.vm
                marked: layout.zone === "ch"
                opacity: layout.zone === "ch" || (layout.live && layout.zone === "preview") ? 1 : 0.6
                Behavior on opacity { enabled: Motion.enableAnimations; NumberAnimation { duration: 90 } }
            }
            Rectangle {
                id: divider2
                visible: layout.live
                anchors.right: previewPanel.left
                anchors.top: topBar.bottom
                anchors.bottom: parent.bottom
                width: layout.live ? 1 : 0
                color: C.card
            }
            Loader {
                id: previewPanel
                anchors.right: parent.right
                anchors.top: topBar.bottom
                anchors.bottom: parent.bottom
                width: !layout.live ? 0
                       : (screen.vm?.previewObject ? screen.vm?.previewObject.panelWidth(layout.width, layout.height) : 300)
                active: layout.live
                opacity: layout.zone === "preview" ? 1 : 0.72
                Behavior on opacity { enabled: Motion.enableAnimations; NumberAnimation { duration: 90 } }
                sourceComponent: (screen.vm?.previewView.toString() ?? "") !== "" ? hookedPreview : defaultPreview
                Component {
                    id: hookedPreview
                    Loader {
                        Component.onCompleted: setSource(screen.vm?.previewView, { "viewModel": screen.vm?.previewObject, "browser": screen.vm })
                    }
                }
                Component {
                    id: defaultPreview
                    BrowserPreviewCard { vm: screen.vm; marked: layout.zone === "preview" }
                }
            }
        }
    }

    // ---- section picker ----
    Component {
        id: pickerView
        Rectangle {
            objectName: "sectionPicker"
            color: Qt.rgba(0, 0, 0, 0.54)
            readonly property var p: screen.vm?.picker
            TapHandler {}
            Rectangle {
                anchors.centerIn: parent
                width: 620
                height: content.implicitHeight + 48
                radius: 18
                color: C.panel
                border.width: 1
                border.color: C.border
                Column {
                    id: content
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 24
                    spacing: 10
                    Text { text: parent.parent.parent.p.title || ""; color: "#FFFFFF"; font.pixelSize: 20; font.bold: true }
                    Text { text: parent.parent.parent.p.subtitle || ""; color: C.muted; font.pixelSize: 13 }
                    Item { width: 1; height: 6 }
                    Row {
                        id: options
                        width: parent.width
                        spacing: 12
                        readonly property var icons: ["live_tv", "movie", "video_library", "radio"]
                        Repeater {
                            model: parent.parent.parent.parent.p.labels || []
                            SectionOption {
                                required property string modelData
                                required property int index
                                width: (options.width - 36) / 4
                                icon: options.icons[index]
                                label: modelData
                                highlighted: screen.vm?.picker.cursor === index
                                current: screen.vm?.picker.current === index
                                onChosen: screen.vm?.tapPickerOption(index)
                            }
                        }
                    }
                    Item { width: 1; height: 4 }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: parent.parent.parent.p.hint || ""
                        color: C.dim
                        font.pixelSize: 12
                    }
                }
            }
        }
    }
}
