import QtQuick
import Ombrix.Kit
import Ombrix.Player
import "qrc:/ui/kit/qml"
import "qrc:/widgets/loading/qml"
import "qrc:/player/qml" as StandardPlayer
import "qrc:/widgets/browser/qml/BrowserColors.js" as C

// The browser's live fullscreen view (LiveFullscreen decides): the preview engine's picture,
// the spinner while it buffers, the top bar of round buttons, and over it the stalled card or
// the wedged card. Drawn on the browser's 1280-wide canvas, so it scales with the window.
Item {
    id: view
    required property QtObject viewModel
    readonly property QtObject vm: viewModel

    Rectangle {
        objectName: "fsPicture"
        anchors.fill: parent
        visible: view.vm?.shown ?? false
        color: "black"

        MpvVideoItem {
            objectName: "fsVideo"
            anchors.fill: parent
            engine: view.vm?.shown ? view.vm.engine : null
            fit: view.vm?.fit ?? "contain"
        }

        LoadingSpinner {
            objectName: "fsSpinner"
            anchors.centerIn: parent
            visible: view.vm?.reconnecting ?? false
            size: 56
            stroke: 3
            colour: C.accent
        }

        // A tap shows or hides the bar.
        TapHandler { onTapped: view.vm?.toggleControls() }

        Item {
            id: bar
            objectName: "fsTopBar"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: 72
            opacity: view.vm?.controlsVisible ? 1 : 0
            enabled: view.vm?.controlsVisible ?? false
            Behavior on opacity { enabled: Motion.enableAnimations; NumberAnimation { duration: 180 } }

            Rectangle {
                anchors.fill: parent
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0.75) }
                    GradientStop { position: 1; color: "transparent" }
                }
            }
            Row {
                id: barRow
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 12
                readonly property real fixedWidth: 4 * 44 + liveChip.width + 5 * spacing

                FsButton { model: view.vm; objectName: "fsBack"; icon: "arrow_back"; mirror: true; index: 0 }
                Text {
                    objectName: "fsTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(0, barRow.width - barRow.fixedWidth)
                    text: view.vm?.title ?? ""
                    elide: Text.ElideRight
                    color: "#FFFFFF"
                    font.pixelSize: 18
                    font.bold: true
                }
                Rectangle {
                    id: liveChip
                    anchors.verticalCenter: parent.verticalCenter
                    width: liveText.implicitWidth + 16
                    height: 24
                    radius: 12
                    color: "#E5484D"
                    Text {
                        id: liveText
                        anchors.centerIn: parent
                        text: view.vm?.liveBadge ?? ""
                        color: "#FFFFFF"
                        font.pixelSize: 11
                        font.bold: true
                    }
                }
                FsButton {
                    model: view.vm
                    objectName: "fsFit"
                    icon: view.vm?.fitIndex === 1 ? "zoom_out_map" : (view.vm?.fitIndex === 2 ? "aspect_ratio" : "fit_screen")
                    index: 1
                }
                FsButton { model: view.vm; objectName: "fsSound"; icon: view.vm?.muted ? "volume_off" : "volume_up"; index: 2 }
                FsButton { model: view.vm; objectName: "fsQuality"; icon: "high_quality"; index: 3 }
            }
        }
    }

    Loader {
        anchors.fill: parent
        active: (view.vm?.stalledCard ?? null) !== null && !view.vm.wedged
        sourceComponent: Component {
            StandardPlayer.EngineStatusCard { objectName: "fsStalledCard"; model: view.vm?.stalledCard ?? null }
        }
    }
    Loader {
        anchors.fill: parent
        active: (view.vm?.wedgedCard ?? null) !== null
        sourceComponent: Component {
            StandardPlayer.EngineStatusCard { objectName: "fsWedgedCard"; model: view.vm?.wedgedCard ?? null }
        }
    }

    component FsButton: Rectangle {
        id: button
        property QtObject model: null
        property string icon
        property bool mirror: false
        property int index: 0
        readonly property bool focusedButton: model?.button === index
        anchors.verticalCenter: parent.verticalCenter
        width: 44
        height: 44
        radius: 22
        color: focusedButton ? C.accent : Qt.rgba(0, 0, 0, 0.45)
        border.width: focusedButton ? 2 : 0
        border.color: "#FFFFFF"
        Behavior on color { enabled: Motion.enableAnimations; ColorAnimation { duration: 120 } }
        Rectangle {
            // The accent glow of the focused button.
            anchors.centerIn: parent
            z: -1
            visible: button.focusedButton
            width: parent.width + 10
            height: parent.height + 10
            radius: width / 2
            color: Qt.rgba(0.545, 0.361, 0.965, 0.3)
        }
        KitIcon {
            anchors.centerIn: parent
            name: button.icon
            size: 22
            color: "#FFFFFF"
            mirrorInRtl: button.mirror
        }
        TapHandler { onTapped: button.model?.activateButton(button.index) }
    }
}
