import QtQuick
import Ombrix.Kit
import Ombrix.NativePlayer
import "qrc:/ui/kit/qml"
import "qrc:/widgets/native_player/qml"
import "qrc:/player/qml" as StandardPlayer

// The native VOD player: picture, subtitles, spinner, notices, the controls (top bar, seek row,
// transport row, caption) and the failure card. Every decision is Media3VodScreen's; this file
// lays out and forwards taps.
Rectangle {
    id: page
    required property QtObject viewModel
    readonly property QtObject vm: viewModel
    readonly property var m: vm ? vm.metrics : null
    readonly property bool wide: width >= 560
    color: "black"
    onWidthChanged: if (vm) vm.setViewSize(width, height)
    onHeightChanged: if (vm) vm.setViewSize(width, height)
    Component.onCompleted: if (vm) vm.setViewSize(width, height)

    Media3VideoView {
        objectName: "media3vod-video"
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

    Media3SubtitleLayer {
        objectName: "media3vod-subtitles"
        anchors.fill: parent
        visible: page.vm !== null && !page.vm.cardShown
        model: page.vm ? page.vm.subtitles : null
    }

    Item {
        anchors.centerIn: parent
        width: 44; height: 44
        visible: page.vm !== null && page.vm.spinnerShowing
        enabled: false
        Rectangle {
            id: ring
            anchors.fill: parent
            radius: 22; color: "transparent"
            border.color: Theme.accent; border.width: 3
            RotationAnimation on rotation { from: 0; to: 360; duration: 900; loops: Animation.Infinite; running: Motion.full && ring.visible }
            Rectangle { width: 10; height: 10; radius: 5; color: "black"; anchors.horizontalCenter: parent.horizontalCenter; y: -3 }
        }
        NoticePill {
            objectName: "media3vod-reconnect-pill"
            visible: page.vm !== null && page.vm.reconnecting
            anchors { top: parent.bottom; topMargin: 16; horizontalCenter: parent.horizontalCenter }
            text: page.vm ? page.vm.texts.reconnecting : ""
        }
    }

    Column {
        anchors { top: parent.top; topMargin: 88; left: parent.left; leftMargin: 24; right: parent.right; rightMargin: 24 }
        spacing: 6
        enabled: false
        Repeater {
            model: page.vm ? page.vm.notices : []
            delegate: NoticePill {
                required property var modelData
                objectName: modelData.key
                anchors.horizontalCenter: parent.horizontalCenter
                text: modelData.text
            }
        }
    }

    Item {
        id: controls
        objectName: "media3vod-controls"
        anchors.fill: parent
        visible: page.vm !== null && !page.vm.cardShown && opacity > 0
        opacity: page.vm && page.vm.controlsVisible ? 1 : 0
        enabled: page.vm !== null && page.vm.controlsVisible
        Behavior on opacity { enabled: page.vm !== null && !page.vm.calm; NumberAnimation { duration: 180 } }

        PlayerTopBar {
            anchors { left: parent.left; right: parent.right; top: parent.top }
            metrics: page.m
            title: page.vm ? page.vm.title : ""
            titleKey: "media3vod-title"
            titleRightToLeft: page.vm ? page.vm.texts.rtl : false
            leading: PlayerCtlButton {
                objectName: "media3vod-ctl-100"; metrics: page.m; icon: "arrow_back"
                tooltip: page.vm ? page.vm.texts.back : ""; label: page.wide ? tooltip : ""
                focused: page.vm !== null && page.vm.focusId === 100; onPressed: page.vm.tapControl(100)
            }
            PlayerCtlButton {
                objectName: "media3vod-ctl-101"; metrics: page.m; icon: "aspect_ratio"
                tooltip: page.vm ? page.vm.texts.fit : ""; label: page.wide ? tooltip : ""
                focused: page.vm !== null && page.vm.focusId === 101; onPressed: page.vm.tapControl(101)
            }
            PlayerCtlButton {
                objectName: "media3vod-ctl-102"; metrics: page.m; icon: page.vm && page.vm.muted ? "volume_off" : "volume_up"
                tooltip: page.vm ? (page.vm.muted ? page.vm.texts.unmute : page.vm.texts.mute) : ""; label: page.wide ? tooltip : ""
                focused: page.vm !== null && page.vm.focusId === 102; onPressed: page.vm.tapControl(102)
            }
            PlayerCtlButton {
                objectName: "media3vod-ctl-104"; metrics: page.m; icon: "swap_horiz"
                visible: page.vm !== null && page.vm.offerStandard
                tooltip: page.vm ? page.vm.texts.standard : ""; label: page.wide ? tooltip : ""
                focused: page.vm !== null && page.vm.focusId === 104; onPressed: page.vm.tapControl(104)
            }
        }

        Rectangle {
            objectName: "media3vod-controls-bottom"
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: column.implicitHeight + 28 + (page.m ? page.m.bottomPad : 20)
            LayoutMirroring.enabled: false
            LayoutMirroring.childrenInherit: true
            gradient: Gradient {
                GradientStop { position: 0; color: "#00000000" }
                GradientStop { position: 1; color: "#de000000" }
            }
            Column {
                id: column
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom
                          leftMargin: page.m ? page.m.sidePad : 36; rightMargin: page.m ? page.m.sidePad : 36
                          bottomMargin: page.m ? page.m.bottomPad : 20 }
                spacing: 0
                Row {
                    width: parent.width
                    height: page.m ? page.m.seekRowHeight : 44
                    spacing: 12
                    Text {
                        objectName: "media3vod-time-pos"
                        width: page.m ? page.m.timeWidth : 60; height: parent.height
                        verticalAlignment: Text.AlignVCenter; horizontalAlignment: Text.AlignRight
                        text: page.vm ? page.vm.positionClock : ""
                        color: page.vm && page.vm.clockHighlight ? Theme.accent : "#a59fbf"
                        font.pixelSize: page.m ? page.m.timeSize : 14
                        font.weight: page.vm && page.vm.clockHighlight ? Font.Bold : Font.Medium
                        fontSizeMode: Text.HorizontalFit
                    }
                    SeekBar {
                        objectName: "media3vod-seekbar"
                        width: parent.width - 2 * (page.m ? page.m.timeWidth : 60) - 24
                        model: page.vm ? page.vm.seekBar : null
                    }
                    Text {
                        objectName: "media3vod-time-dur"
                        width: page.m ? page.m.timeWidth : 60; height: parent.height
                        verticalAlignment: Text.AlignVCenter; horizontalAlignment: Text.AlignLeft
                        text: page.vm ? page.vm.durationClock : ""
                        color: "#a59fbf"
                        font.pixelSize: page.m ? page.m.timeSize : 14
                        font.weight: Font.Medium
                        fontSizeMode: Text.HorizontalFit
                    }
                }
                Item { width: 1; height: 6 }
                Row {
                    id: transport
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: page.m ? page.m.buttonGap : 10
                    scale: Math.min(1, column.width / Math.max(1, implicitWidth))
                    PlayerCtlButton {
                        objectName: "media3vod-ctl-0"; metrics: page.m; icon: "replay_30"; tooltip: page.vm ? page.vm.texts.back30 : ""
                        anchors.verticalCenter: parent.verticalCenter
                        focused: page.vm !== null && page.vm.focusId === 0; onPressed: page.vm.tapControl(0)
                    }
                    PlayerCtlButton {
                        objectName: "media3vod-ctl-1"; metrics: page.m; icon: "replay_10"; tooltip: page.vm ? page.vm.texts.back10 : ""
                        anchors.verticalCenter: parent.verticalCenter
                        focused: page.vm !== null && page.vm.focusId === 1; onPressed: page.vm.tapControl(1)
                    }
                    PlayerCtlButton {
                        objectName: "media3vod-ctl-2"; metrics: page.m; primary: true
                        icon: page.vm ? page.vm.primaryIcon : "pause"; tooltip: page.vm ? page.vm.primaryText : ""
                        anchors.verticalCenter: parent.verticalCenter
                        focused: page.vm !== null && page.vm.focusId === 2; onPressed: page.vm.tapControl(2)
                    }
                    PlayerCtlButton {
                        objectName: "media3vod-ctl-3"; metrics: page.m; icon: "forward_10"; tooltip: page.vm ? page.vm.texts.forward10 : ""
                        anchors.verticalCenter: parent.verticalCenter
                        focused: page.vm !== null && page.vm.focusId === 3; onPressed: page.vm.tapControl(3)
                    }
                    PlayerCtlButton {
                        objectName: "media3vod-ctl-4"; metrics: page.m; icon: "forward_30"; tooltip: page.vm ? page.vm.texts.forward30 : ""
                        anchors.verticalCenter: parent.verticalCenter
                        focused: page.vm !== null && page.vm.focusId === 4; onPressed: page.vm.tapControl(4)
                    }
                    Item { width: page.m ? page.m.groupGap - page.m.buttonGap : 6; height: 1 }
                    PlayerCtlButton {
                        objectName: "media3vod-ctl-5"; metrics: page.m; icon: "closed_caption"; tooltip: page.vm ? page.vm.texts.tracks : ""
                        anchors.verticalCenter: parent.verticalCenter
                        focused: page.vm !== null && page.vm.focusId === 5; onPressed: page.vm.tapControl(5)
                    }
                }
                Item { width: 1; height: 4 }
                Text {
                    objectName: "media3vod-caption"
                    visible: page.m !== null && page.m.captionHeight > 0
                    width: parent.width
                    height: page.m ? page.m.captionHeight : 16
                    horizontalAlignment: Text.AlignHCenter
                    text: page.vm ? page.vm.caption : ""
                    color: "#a59fbf"; font.pixelSize: 13
                    fontSizeMode: Text.HorizontalFit
                    Accessible.ignored: true
                }
            }
        }
    }

    Loader {
        anchors.fill: parent
        active: page.vm !== null && page.vm.cardShown && page.vm.card !== null
        sourceComponent: Media3StatusCard { objectName: "media3vod-status-card"; model: page.vm.card }
    }
    Loader {
        anchors.fill: parent
        active: page.vm !== null && page.vm.cardShown && page.vm.wedgeCard !== null
        sourceComponent: StandardPlayer.EngineStatusCard { objectName: "media3vod-wedge-card"; model: page.vm.wedgeCard }
    }
}
