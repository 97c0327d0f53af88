import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/guide/qml"

// The programme pane: what to do first, loading, the day strip and programmes, empty or error.
Item {
    id: pane
    required property QtObject vm
    readonly property var p: vm.pane

    // Header of the opened channel.
    Item {
        id: paneHeader
        visible: pane.p.kind !== "idle"
        width: parent.width
        height: visible ? 56 : 0
        GuideLogo { id: logo; anchors.left: parent.left; anchors.leftMargin: 16; anchors.verticalCenter: parent.verticalCenter; size: 32; url: pane.p.logo || ""; initial: pane.p.initial || "?" }
        Column {
            anchors.left: logo.right
            anchors.leftMargin: 10
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            Row {
                spacing: 10
                width: parent.width
                TovraText { horizontalAlignment: Text.AlignLeft; font.pixelSize: 16; font.bold: true; color: "#FFFFFF"; text: pane.p.name || "" }
                Rectangle {
                    visible: (pane.p.limited || "") !== ""
                    width: Math.min(limitedText.implicitWidth + 12, parent.width - 160)
                    height: limitedText.height + 6
                    radius: 6
                    color: "#1FE0A030"
                    border.width: 1
                    border.color: "#E0A030"
                    Text { id: limitedText; x: 6; y: 3; width: parent.width - 12; wrapMode: Text.WordWrap; maximumLineCount: 2; elide: Text.ElideRight; font.pixelSize: 11; color: "#E0A030"; text: pane.p.limited || "" }
                }
            }
            TovraText { visible: text !== ""; width: parent.width; font.pixelSize: 12; color: "#8E84A0"; text: pane.p.archive || "" }
        }
    }

    // Message bodies.
    Column {
        anchors.centerIn: parent
        width: Math.min(480, parent.width - 32)
        spacing: 14
        visible: pane.p.kind === "idle" || pane.p.kind === "empty" || pane.p.kind === "error"
        KitIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: pane.p.kind === "idle" ? "history" : pane.p.kind === "empty" ? "event_busy" : "cloud_off"
            size: 30
            color: "#8E84A0"
        }
        TovraText {
            objectName: "catchupPaneMessage"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.pixelSize: 15
            color: "#C9C1D6"
            text: pane.p.kind === "idle" ? pane.p.pick : pane.p.kind === "empty" ? pane.p.empty : pane.p.error
        }
        Rectangle {
            objectName: "catchupRetry"
            visible: pane.p.kind === "error"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 240
            height: 44
            radius: 22
            color: Theme.accent
            border.width: pane.vm.zone === "progs" ? 2.5 : 0
            border.color: "#FFFFFF"
            TovraText { anchors.centerIn: parent; font.pixelSize: 15; font.bold: true; color: "#FFFFFF"; text: pane.p.retry }
            TapHandler { onTapped: pane.vm.onRetryTap() }
        }
    }
    Column {
        anchors.left: parent.left
        anchors.leftMargin: 24
        y: 80
        spacing: 14
        visible: pane.p.kind === "loading"
        TovraText { font.pixelSize: 15; color: "#C9C1D6"; text: pane.p.loading }
        Repeater {
            model: [320, 280, 240, 200]
            delegate: Rectangle { required property var modelData; width: modelData; height: 14; radius: 7; color: "#221A2E" }
        }
    }

    // Day strip and programmes.
    ListView {
        id: days
        objectName: "catchup-days"
        visible: pane.p.kind === "ready"
        y: paneHeader.height
        width: parent.width
        height: 52
        orientation: ListView.Horizontal
        clip: true
        interactive: false
        leftMargin: 12
        model: pane.vm.days
        contentX: pane.vm.offsets.days - leftMargin
        delegate: Item {
            required property int index
            required property var modelData
            width: 120
            height: 52
            readonly property bool foc: pane.vm.zone === "days" && pane.vm.dayIndex === index
            readonly property bool sel: pane.vm.dayIndex === index
            Rectangle {
                anchors.centerIn: parent
                width: 112
                height: 40
                radius: 20
                color: parent.sel ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.16) : "transparent"
                border.width: parent.foc ? 2 : parent.sel ? 1 : 0
                border.color: parent.foc ? Theme.accent : Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.5)
                TovraText { anchors.centerIn: parent; font.pixelSize: 13; font.bold: parent.parent.sel; color: parent.parent.sel ? "#FFFFFF" : "#B8AECB"; text: modelData.label }
            }
            TapHandler { onTapped: pane.vm.onDayTap(index) }
        }
    }
    Rectangle { visible: days.visible; y: days.y + days.height; width: parent.width; height: 1; color: Theme.hairline }
    ListView {
        id: progs
        objectName: "catchup-progs"
        visible: pane.p.kind === "ready"
        y: days.y + days.height + 1
        width: parent.width
        height: parent.height - y
        clip: true
        interactive: false
        model: pane.vm.programmes
        contentY: pane.vm.offsets.progs
        cacheBuffer: 400
        delegate: Item {
            required property int index
            required property var modelData
            width: progs.width
            height: 64
            readonly property bool foc: pane.vm.zone === "progs" && pane.vm.progCursor === index
            readonly property bool dim: modelData.state === "notYet" || modelData.state === "outside"
            Rectangle {
                anchors.left: parent.left
                anchors.leftMargin: 12
                width: parent.width - 24
                height: 60
                radius: 10
                color: parent.foc ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.14) : "transparent"
                border.width: parent.foc ? 2 : modelData.state === "now" ? 1 : 0
                border.color: parent.foc ? Theme.accent : Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.6)
                Text {
                    id: timeText
                    anchors.left: parent.left
                    anchors.leftMargin: 12
                    width: 104
                    anchors.verticalCenter: parent.verticalCenter
                    horizontalAlignment: Text.AlignLeft
                    font.pixelSize: 13
                    color: parent.parent.dim ? "#6E6380" : "#B8AECB"
                    text: modelData.time
                }
                Column {
                    anchors.left: timeText.right
                    anchors.leftMargin: 8
                    anchors.right: icon.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Row {
                        width: parent.width
                        spacing: 8
                        TovraText {
                            width: Math.min(implicitWidth, parent.width - (nowBadge.visible ? nowBadge.width + 8 : 0))
                            elide: Text.ElideRight
                            font.pixelSize: 14
                            font.bold: parent.parent.parent.parent.foc
                            color: parent.parent.parent.parent.dim ? "#6E6380" : parent.parent.parent.parent.foc ? "#FFFFFF" : "#E6E0EE"
                            text: modelData.title
                        }
                        Rectangle {
                            id: nowBadge
                            visible: modelData.state === "now"
                            width: nowText.implicitWidth + 10
                            height: 18
                            radius: 4
                            color: Theme.accent
                            Text { id: nowText; anchors.centerIn: parent; font.pixelSize: 11; font.bold: true; color: "#120B1C"; text: modelData.nowBadge }
                        }
                    }
                    TovraText { visible: modelData.description !== ""; width: parent.width; elide: Text.ElideRight; font.pixelSize: 12; color: parent.parent.parent.dim ? "#6E6380" : "#8E84A0"; text: modelData.description }
                    Rectangle {
                        visible: modelData.state === "now"
                        width: parent.width
                        height: 3
                        color: "#2A2238"
                        Rectangle { height: 3; width: parent.width * modelData.progress; color: Theme.accent }
                    }
                }
                KitIcon {
                    id: icon
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    size: 24
                    name: modelData.state === "notYet" ? "schedule" : modelData.state === "outside" ? "lock_clock" : "play_circle"
                    color: parent.parent.dim ? "#6E6380" : parent.parent.foc ? Theme.accent : "#B8AECB"
                }
            }
            TapHandler { onTapped: pane.vm.onProgTap(index) }
        }
    }
}
