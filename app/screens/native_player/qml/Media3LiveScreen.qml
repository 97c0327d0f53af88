import QtQuick
import Ombrix.Kit
import Ombrix.NativePlayer
import "qrc:/ui/kit/qml"
import "qrc:/widgets/native_player/qml"
import "qrc:/player/qml" as StandardPlayer

// The native live player: picture, spinner, notices, the controls and the failure card. Every
// decision is Media3LiveScreen's; this file lays out and forwards taps.
Rectangle {
    id: page
    required property QtObject viewModel
    readonly property QtObject vm: viewModel
    readonly property var m: vm ? vm.metrics : null
    color: "black"
    onWidthChanged: if (vm) vm.setViewSize(width, height)
    onHeightChanged: if (vm) vm.setViewSize(width, height)
    Component.onCompleted: if (vm) vm.setViewSize(width, height)

    Media3VideoView {
        objectName: "media3-video"
        anchors.fill: parent
        textureId: page.vm ? page.vm.textureId : -1
        videoSize: page.vm ? page.vm.videoSize : Qt.size(0, 0)
        fit: page.vm ? page.vm.fit : "contain"
        covered: page.vm ? page.vm.covered : true
    }

    MouseArea {
        anchors.fill: parent
        enabled: page.vm !== null && !page.vm.cardShown
        onClicked: page.vm.tapScreen()
    }

    // Spinner, with the reconnect pill under it.
    Item {
        anchors.centerIn: parent
        width: 44; height: 44
        visible: page.vm !== null && page.vm.spinnerShowing
        enabled: false
        Rectangle {
            id: ring
            anchors.fill: parent
            radius: 22
            color: "transparent"
            border.color: Theme.accent; border.width: 3
            opacity: 0.9
            RotationAnimation on rotation { from: 0; to: 360; duration: 900; loops: Animation.Infinite; running: Motion.full && ring.visible }
            Rectangle { width: 10; height: 10; radius: 5; color: "black"; anchors.horizontalCenter: parent.horizontalCenter; y: -3 }
        }
        NoticePill {
            objectName: "media3-reconnect-pill"
            visible: page.vm !== null && page.vm.reconnecting
            anchors { top: parent.bottom; topMargin: 16; horizontalCenter: parent.horizontalCenter }
            text: page.vm ? page.vm.texts.reconnecting : ""
        }
    }

    Column {
        anchors { top: parent.top; topMargin: 88; left: parent.left; leftMargin: 24; right: parent.right; rightMargin: 24 }
        spacing: 6
        enabled: false
        visible: page.vm !== null && !page.vm.cardShown
        NoticePill {
            objectName: "media3-no-audio-pill"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: page.vm !== null && page.vm.noAudioPill
            text: page.vm ? page.vm.texts.noAudio : ""
        }
        NoticePill {
            objectName: "media3-fit-pill"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: page.vm !== null && page.vm.fitPill !== ""
            text: page.vm ? page.vm.fitPill : ""
        }
    }

    Item {
        id: controls
        objectName: "media3-controls"
        anchors.fill: parent
        visible: page.vm !== null && !page.vm.cardShown && opacity > 0
        opacity: page.vm && page.vm.controlsVisible ? 1 : 0
        enabled: page.vm !== null && page.vm.controlsVisible
        Behavior on opacity { enabled: page.vm !== null && !page.vm.calm; NumberAnimation { duration: 180 } }
        readonly property bool wide: page.width >= 560

        PlayerTopBar {
            anchors { left: parent.left; right: parent.right; top: parent.top }
            metrics: page.m
            title: page.vm ? page.vm.title : ""
            titleRightToLeft: page.vm ? page.vm.texts.rtl : false
            leading: PlayerCtlButton {
                objectName: "media3-ctl-0"; metrics: page.m; icon: "arrow_back"
                tooltip: page.vm ? page.vm.texts.back : ""; label: controls.wide && page.vm ? page.vm.texts.back : ""
                focused: page.vm !== null && page.vm.focusId === 0; onPressed: page.vm.tapControl(0)
            }
            PlayerCtlButton {
                objectName: "media3-ctl-1"; metrics: page.m; icon: "aspect_ratio"
                tooltip: page.vm ? page.vm.texts.fit : ""
                focused: page.vm !== null && page.vm.focusId === 1; onPressed: page.vm.tapControl(1)
            }
            PlayerCtlButton {
                objectName: "media3-ctl-2"; metrics: page.m; icon: page.vm && page.vm.muted ? "volume_off" : "volume_up"
                tooltip: page.vm ? (page.vm.muted ? page.vm.texts.unmute : page.vm.texts.mute) : ""
                focused: page.vm !== null && page.vm.focusId === 2; onPressed: page.vm.tapControl(2)
            }
            PlayerCtlButton {
                objectName: "media3-ctl-3"; metrics: page.m; icon: "refresh"
                tooltip: page.vm ? page.vm.texts.retry : ""; label: controls.wide && page.vm ? page.vm.texts.retry : ""
                focused: page.vm !== null && page.vm.focusId === 3; onPressed: page.vm.tapControl(3)
            }
            PlayerCtlButton {
                objectName: "media3-ctl-4"; metrics: page.m; icon: "swap_horiz"
                visible: page.vm !== null && page.vm.offerStandard
                tooltip: page.vm ? page.vm.texts.standard : ""; label: controls.wide && page.vm ? page.vm.texts.standard : ""
                focused: page.vm !== null && page.vm.focusId === 4; onPressed: page.vm.tapControl(4)
            }
        }

        Rectangle {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: 64 + (page.m ? page.m.bottomPad : 20)
            gradient: Gradient {
                GradientStop { position: 0; color: "#00000000" }
                GradientStop { position: 1; color: "#de000000" }
            }
            PlayerLivePill {
                objectName: "media3-live-pill"
                anchors { left: parent.left; leftMargin: page.m ? page.m.sidePad : 36; bottom: parent.bottom; bottomMargin: page.m ? page.m.bottomPad : 20 }
                text: page.vm ? page.vm.texts.live : "LIVE"
            }
        }
    }

    Loader {
        anchors.fill: parent
        active: page.vm !== null && page.vm.cardShown && page.vm.card !== null
        sourceComponent: Media3StatusCard { objectName: "media3-status-card"; model: page.vm.card }
    }
    Loader {
        anchors.fill: parent
        active: page.vm !== null && page.vm.cardShown && page.vm.wedgeCard !== null
        sourceComponent: StandardPlayer.EngineStatusCard { objectName: "media3-wedge-card"; model: page.vm.wedgeCard }
    }
}
