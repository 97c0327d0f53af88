import QtQuick
import QtQuick.Layouts
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// Every kit component once, each focus-drawing one unfocused and focused, at 1280×720.
// The render tests sample it; OMBRIX_RENDER_OUT keeps the picture.
Item {
    id: gallery
    required property QtObject tileOn
    required property QtObject tileOff
    required property QtObject cardOn
    required property QtObject cardOff
    required property QtObject chip
    required property QtObject status
    property bool rtl: false
    width: 1280
    height: 720
    LayoutMirroring.enabled: rtl
    LayoutMirroring.childrenInherit: true

    TovraAmbientBackground {
        objectName: "ambient"
        anchors.fill: parent
    }

    // Anchored, not placed by x, so Arabic mirrors them.
    Row {
        anchors.left: parent.left
        anchors.leftMargin: 40
        anchors.top: parent.top
        anchors.topMargin: 32
        spacing: 28
        TovraFocusFrame {
            objectName: "frameOff"
            width: 120; height: 72; radius: 12; ringWidth: 3; glow: true
            Rectangle { anchors.fill: parent; color: "#191321" }
        }
        TovraFocusFrame {
            objectName: "frameOn"
            focused: true
            width: 120; height: 72; radius: 12; ringWidth: 3; glow: true
            Rectangle { anchors.fill: parent; color: "#191321" }
        }
        TovraFocusable {
            objectName: "focusableOff"
            width: 72; height: 72; radius: 12
            Rectangle { anchors.fill: parent; color: "#2A2140" }
        }
        TovraFocusable {
            objectName: "focusableOn"
            focused: true
            width: 72; height: 72; radius: 12; focusedScale: 1.07
            Rectangle { anchors.fill: parent; color: "#2A2140" }
        }
        TovraBackChip { objectName: "backOff"; size: 44; model: null; anchors.verticalCenter: parent.verticalCenter }
        TovraBackChip { objectName: "backOn"; size: 44; model: gallery.chip; radius: 9; anchors.verticalCenter: parent.verticalCenter }
        Repeater {
            model: ["brand", "info", "success", "warn", "danger", "neutral"]
            delegate: TovraIconBadge {
                required property string modelData
                required property int index
                anchors.verticalCenter: parent.verticalCenter
                icon: ["wifi", "info", "check_circle", "warning", "delete", "settings"][index]
                tone: modelData
                size: 44
                emphasised: index === 0
            }
        }
    }

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 40
        anchors.top: parent.top
        anchors.topMargin: 132
        spacing: 16
        AppStatusChip { objectName: "statusChip"; status: gallery.status; anchors.verticalCenter: parent.verticalCenter }
        AppClockChip { objectName: "clockChip"; anchors.verticalCenter: parent.verticalCenter }
        CountTicker { objectName: "ticker"; value: 42; anchors.verticalCenter: parent.verticalCenter }
        TovraValuePill { text: "AB:CD:EF:01:23:45"; colour: "#37D27A"; dot: true; leftToRight: true; monospace: true }
        TovraText { role: "displayMedium"; text: "Exo 2 · Ombrix"; anchors.verticalCenter: parent.verticalCenter }
        TovraText { role: "bodyLarge"; text: "العربية · Deutsch · 😀"; anchors.verticalCenter: parent.verticalCenter }
    }

    Column {
        anchors.left: parent.left
        anchors.leftMargin: 40
        anchors.top: parent.top
        anchors.topMargin: 188
        width: 560
        spacing: 10
        TovraSettingsSectionHeader { width: parent.width; title: "ACCOUNT"; first: true }
        TovraSettingsTile { objectName: "tileOn"; width: parent.width; tile: gallery.tileOn }
        TovraSettingsTile { objectName: "tileOff"; width: parent.width; tile: gallery.tileOff }
        TovraSettingsSectionHeader { width: parent.width; title: "DEVICE" }
        TovraInfoRow {
            objectName: "infoRow"
            width: parent.width
            title: "Device address"
            icon: "router"
            detail: "AB:CD:EF:01:23:45"
            status: "Online"
            tone: "success"
            liveDot: true
            leftToRight: true
        }
    }

    Column {
        anchors.left: parent.left
        anchors.leftMargin: 660
        anchors.top: parent.top
        anchors.topMargin: 188
        spacing: 18
        GlowFocusCard {
            objectName: "cardOn"
            card: gallery.cardOn
            width: 260; height: 96; radius: 14
            TovraText { anchors.centerIn: parent; role: "headline"; text: "Focused card" }
        }
        GlowFocusCard {
            objectName: "cardOff"
            card: gallery.cardOff
            width: 260; height: 96; radius: 14
            TovraText { anchors.centerIn: parent; role: "headline"; text: "Card" }
        }
        GradientBackground {
            width: 260; height: 100
            TovraText { anchors.centerIn: parent; role: "title"; text: "Gradient" }
        }
        GlassCard {
            width: 260; height: 60
            TovraText { anchors.centerIn: parent; role: "bodyMedium"; text: "Glass card" }
        }
    }

    StaggerGroup {
        anchors.left: parent.left
        anchors.leftMargin: 980
        anchors.top: parent.top
        anchors.topMargin: 188
        width: 260
        height: 400
        Column {
            spacing: 10
            Repeater {
                model: 4
                delegate: StaggerItem {
                    index: model.index
                    width: 260
                    height: 60
                    Rectangle { anchors.fill: parent; radius: 12; color: "#221A2E"; border.color: "#261D33" }
                }
            }
        }
    }
}
