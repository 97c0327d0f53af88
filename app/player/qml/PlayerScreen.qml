import QtQuick
import Ombrix.Kit
import Ombrix.Player
import "qrc:/ui/kit/qml"

// The standard player: the picture, the top bar and the live or VOD bar, the spinner with
// the reconnect pill, the error overlay (the pickers are dialogs of their own) and the engine-stuck
// card. Every decision is the view model's; this file lays out and forwards taps.
Rectangle {
    id: page
    required property QtObject viewModel
    readonly property QtObject vm: viewModel
    color: "black"

    MpvVideoItem {
        id: video
        objectName: "playerVideo"
        anchors.fill: parent
        engine: page.vm ? page.vm.engine : null
        fit: page.vm ? page.vm.fit : "contain"
    }

    // A tap on the picture that no control takes shows or hides the controls.
    MouseArea {
        objectName: "playerBackgroundTap"
        anchors.fill: parent
        enabled: page.vm !== null && page.vm.error === "" && !page.vm.wedged
        onClicked: page.vm.toggleControls()
    }

    // Subtitles, kept above the bottom bar while the controls show.
    PlayerSubtitles {
        objectName: "playerSubtitles"
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: parent.bottom
                  bottomMargin: topBar.opacity > 0 || (page.vm && page.vm.controlsVisible) ? bottomBar.height : 0 }
        text: page.vm && page.vm.error === "" && !page.vm.wedged ? page.vm.subtitleText : ""
    }

    // Top bar: back, title, fit, mute, quality.
    Rectangle {
        id: topBar
        objectName: "playerTopBar"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 72
        opacity: page.vm && page.vm.controlsVisible && page.vm.error === "" && !page.vm.wedged ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200 } }
        gradient: Gradient {
            GradientStop { position: 0; color: "#cc000000" }
            GradientStop { position: 1; color: "#00000000" }
        }
        // The title takes the room the buttons at the end leave it, and elides past that.
        Row {
            anchors { left: parent.left; leftMargin: 24; right: endButtons.left; rightMargin: 16; verticalCenter: parent.verticalCenter }
            spacing: 16
            PlayerButton { id: backButton; vm: page.vm; control: 100; icon: "arrow_back"; mirrorInRtl: true; label: page.vm ? page.vm.texts.back : "" }
            TovraText {
                objectName: "playerTitle"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(0, parent.width - backButton.width - parent.spacing)
                text: page.vm ? page.vm.title : ""
                elide: Text.ElideRight
                font.pixelSize: 22
                color: "white"
            }
        }
        Row {
            id: endButtons
            anchors { right: parent.right; rightMargin: 24; verticalCenter: parent.verticalCenter }
            spacing: 12
            PlayerButton { vm: page.vm; control: 101; icon: "aspect_ratio"; label: page.vm ? page.vm.texts.fits[page.vm.fit] || "" : "" }
            PlayerButton { vm: page.vm; control: 102; icon: page.vm && page.vm.muted ? "volume_off" : "volume_up"; label: page.vm ? (page.vm.muted ? (page.vm.texts.unmute ?? "") : (page.vm.texts.mute ?? "")) : "" }
            // Dimmed for a single-quality stream, but it still answers a tap.
            PlayerButton { vm: page.vm; control: 103; icon: "high_quality"; label: page.vm ? page.vm.texts.quality : ""; dimmed: !(page.vm && page.vm.adaptive) }
        }
    }

    // Bottom bar: live badge, or the VOD transport with its time and slider.
    Rectangle {
        id: bottomBar
        objectName: "playerBottomBar"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: page.vm && page.vm.isLive ? 64 : 120
        opacity: topBar.opacity
        visible: opacity > 0
        gradient: Gradient {
            GradientStop { position: 0; color: "#00000000" }
            GradientStop { position: 1; color: "#cc000000" }
        }
        // The LIVE badge jumps back to the live edge.
        TovraText {
            id: liveBadge
            objectName: "playerLiveBadge"
            visible: page.vm && page.vm.isLive
            anchors { left: parent.left; leftMargin: 24; verticalCenter: parent.verticalCenter }
            text: "● " + (page.vm ? page.vm.texts.live : "")
            color: "#ff4d4d"
            font.pixelSize: 18
            MouseArea { anchors { fill: parent; margins: -8 } onClicked: page.vm.goLive() }
        }
        Column {
            id: transport
            visible: page.vm && !page.vm.isLive
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 24 }
            spacing: 8
            Item {
                id: seekBar
                objectName: "playerSeekBar"
                width: parent.width; height: 6
                Rectangle { anchors.fill: parent; radius: 3; color: "#55ffffff" }
                Rectangle {
                    height: parent.height; radius: 3; color: Theme.accent
                    width: parent.width * (page.vm ? page.vm.progress : 0)
                }
                // Tap or drag to seek; the taller touch area keeps the thin bar easy to hit, and
                // stops short of the buttons below it.
                MouseArea {
                    anchors { fill: parent; topMargin: -12; bottomMargin: -transport.spacing }
                    onPressed: (mouse) => page.vm.seekToFraction(mouse.x / seekBar.width)
                    onPositionChanged: (mouse) => { if (pressed) page.vm.seekToFraction(mouse.x / seekBar.width) }
                }
            }
            Row {
                spacing: 12
                PlayerButton { vm: page.vm; control: 0; icon: "replay_30"; label: page.vm ? (page.vm.texts.back30 ?? "") : "" }
                PlayerButton { vm: page.vm; control: 1; icon: "replay_10"; label: page.vm ? (page.vm.texts.back10 ?? "") : "" }
                PlayerButton { vm: page.vm; control: 2; icon: page.vm && page.vm.playingNow ? "pause" : "play_arrow"; label: page.vm ? (page.vm.playingNow ? (page.vm.texts.pause ?? "") : (page.vm.texts.play ?? "")) : "" }
                PlayerButton { vm: page.vm; control: 3; icon: "forward_10"; label: page.vm ? (page.vm.texts.forward10 ?? "") : "" }
                PlayerButton { vm: page.vm; control: 4; icon: "forward_30"; label: page.vm ? (page.vm.texts.forward30 ?? "") : "" }
                PlayerButton { vm: page.vm; control: 5; icon: "closed_caption"; label: page.vm ? (page.vm.texts.tracks ?? "") : "" }
                TovraText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: page.vm ? page.vm.timeText : ""
                    color: "white"
                    font.pixelSize: 18
                }
            }
        }
    }

    // Spinner and the reconnect pill.
    Column {
        anchors.centerIn: parent
        spacing: 12
        visible: page.vm && page.vm.loading && page.vm.error === "" && !page.vm.wedged
        PlayerSpinner {
            objectName: "playerSpinner"
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: page.vm && page.vm.reconnecting
            radius: 14; height: 28; width: pill.implicitWidth + 24
            color: "#cc222222"
            TovraText { id: pill; anchors.centerIn: parent; text: page.vm ? page.vm.texts.reconnecting : ""; color: "white"; font.pixelSize: 14 }
        }
    }

    // Short messages ("Resumed from …", no tracks), under the top bar: the subtitles rise
    // above the bottom bar while the controls show.
    Rectangle {
        objectName: "playerMessage"
        anchors { horizontalCenter: parent.horizontalCenter; top: parent.top; topMargin: 88 }
        visible: page.vm && page.vm.message !== ""
        radius: 8; height: 36; width: msg.implicitWidth + 32
        color: "#dd222222"
        TovraText { id: msg; anchors.centerIn: parent; text: page.vm ? page.vm.message : ""; color: "white"; font.pixelSize: 16 }
    }

    // Error overlay.
    Rectangle {
        objectName: "playerError"
        anchors.fill: parent
        visible: page.vm && page.vm.error !== "" && !page.vm.wedged
        color: "#f2050505"
        Column {
            anchors.centerIn: parent
            spacing: 24
            TovraText { anchors.horizontalCenter: parent.horizontalCenter; text: "⚠"; color: "#ff4d4d"; font.pixelSize: 56 }
            TovraText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: page.vm ? page.vm.error : ""
                color: "white"; font.pixelSize: 22
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 16
                OverlayButton { label: page.vm ? page.vm.texts.retry : ""; focused: page.vm && page.vm.overlayFocus === 0; onPressed: page.vm.retry() }
                OverlayButton { label: page.vm ? page.vm.texts.back : ""; focused: page.vm && page.vm.overlayFocus === 1; onPressed: page.vm.exitPlayer() }
            }
        }
    }

    // Engine-stuck card.
    Loader {
        objectName: "playerEngineCard"
        anchors.fill: parent
        active: page.vm !== null && page.vm.wedged && page.vm.statusCard !== null
        sourceComponent: EngineStatusCard { model: page.vm.statusCard }
    }

    // A control's button: its icon, and its name (`label`) for assistive tools where it has one.
    component PlayerButton: Rectangle {
        id: button
        required property int control
        property string icon
        property bool mirrorInRtl: false
        property bool dimmed: false
        property string label
        property QtObject vm: null
        readonly property bool focused: vm !== null && vm.focusedControl === control
        width: 44; height: 40; radius: 8
        color: focused ? Theme.accent : "#44ffffff"
        border.color: focused ? "white" : "transparent"; border.width: 2
        Accessible.role: Accessible.Button
        Accessible.name: label
        KitIcon {
            anchors.centerIn: parent
            name: button.icon
            size: 24
            color: "white"
            opacity: button.dimmed ? 0.45 : 1
            mirrorInRtl: button.mirrorInRtl
        }
        MouseArea { anchors.fill: parent; onClicked: if (button.vm) button.vm.activateControl(button.control) }
    }

    component OverlayButton: Rectangle {
        property string label
        property bool focused: false
        signal pressed()
        width: Math.max(200, l.implicitWidth + 40); height: 52; radius: 10
        color: focused ? Theme.accent : "#33ffffff"
        border.color: focused ? "white" : "transparent"; border.width: 3
        TovraText { id: l; anchors.centerIn: parent; text: parent.label; color: "white"; font.pixelSize: 18; font.bold: true }
        MouseArea { anchors.fill: parent; onClicked: parent.pressed() }
    }
}
