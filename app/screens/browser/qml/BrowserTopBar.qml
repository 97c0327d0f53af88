import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/browser/qml/BrowserColors.js" as C

// The browser's top bar (48 high): back chip, mark and store name, the section chip, the
// focused zone's chip, and the status cluster at the end.
Item {
    id: bar
    required property QtObject vm
    height: 48

    TovraBackChip {
        id: back
        objectName: "browserBack"
        anchors.left: parent.left
        anchors.leftMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        size: 34
        focused: bar.vm?.zone === "top"
        accessibleName: bar.vm?.texts.tr("settingsBack") ?? ""
        TapHandler { onTapped: bar.vm?.tapBack() }
    }
    Rectangle {
        id: mark
        anchors.left: back.right
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 28
        height: 28
        radius: 7
        // The accent square shows only when the icon cannot be read.
        color: icon.status === Image.Ready ? "transparent" : C.accent
        Image {
            id: icon
            objectName: "browserAppIcon"
            anchors.fill: parent
            source: "qrc:/assets/icon/app_icon.png"
            sourceSize: Qt.size(64, 64)
            fillMode: Image.PreserveAspectFit
            smooth: true
            visible: status === Image.Ready
        }
    }
    Text {
        id: store
        anchors.left: mark.right
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, 220)
        text: bar.vm?.storeName ?? ""
        elide: Text.ElideRight
        maximumLineCount: 1
        color: "#FFFFFF"
        font.pixelSize: 15
        font.bold: true
    }
    Rectangle {
        id: sectionChip
        anchors.left: store.right
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: sectionText.implicitWidth + 20
        height: 26
        radius: 13
        color: C.card
        border.width: 1
        border.color: C.border
        Text {
            id: sectionText
            anchors.centerIn: parent
            text: bar.vm?.sectionTitle ?? ""
            color: C.light
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
    }
    // The focused zone's chip: the new zone's icon and name cross-fade over the old ones; the
    // chip fades out as a whole while the top zone has the focus.
    Rectangle {
        id: zoneChip
        objectName: "zoneChip"
        readonly property string zone: bar.vm?.zone ?? "top"
        property string frontZone: ""
        property string frontText: ""
        property string backZone: ""
        property string backText: ""
        // Read through Motion.off so the length follows the motion setting.
        readonly property int fadeMs: Motion.off ? 0 : Motion.d(200)
        anchors.left: sectionChip.right
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        opacity: zone !== "top" ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { enabled: !Motion.off; NumberAnimation { duration: zoneChip.fadeMs } }
        width: frontRow.implicitWidth + 20
        Behavior on width { enabled: !Motion.off && zoneChip.visible; NumberAnimation { duration: zoneChip.fadeMs } }
        clip: true
        height: 26
        radius: 13
        color: Qt.rgba(0.545, 0.361, 0.965, 0.14)

        function iconOf(z) { return z === "cat" ? "list" : z === "ch" ? "tv" : "play_arrow" }

        Component.onCompleted: {
            frontZone = zone !== "top" ? zone : ""
            frontText = zone !== "top" ? (bar.vm?.zoneChip ?? "") : ""
        }

        // Without a state, or into the top zone, the chip keeps what it showed.
        onZoneChanged: {
            if (zone === "top" || zone === frontZone || !bar.vm)
                return
            crossFade.stop()
            if (frontZone === "" || !visible) {
                // Nothing to fade from: the chip itself fades in.
                frontZone = zone
                frontText = bar.vm.zoneChip
                frontRow.opacity = 1
                backRow.opacity = 0
                return
            }
            backZone = frontZone
            backText = frontText
            frontZone = zone
            frontText = bar.vm.zoneChip
            if (Motion.off) {
                frontRow.opacity = 1
                backRow.opacity = 0
            } else {
                crossFade.restart()
            }
        }
        ParallelAnimation {
            id: crossFade
            NumberAnimation { target: frontRow; property: "opacity"; from: 0; to: 1; duration: zoneChip.fadeMs }
            NumberAnimation { target: backRow; property: "opacity"; from: 1; to: 0; duration: zoneChip.fadeMs }
        }

        Row {
            id: backRow
            objectName: "zoneChipOld"
            anchors.centerIn: parent
            spacing: 5
            opacity: 0
            KitIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: zoneChip.iconOf(zoneChip.backZone)
                size: 14
                color: C.accentSoft
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: zoneChip.backText
                color: C.accentSoft
                font.pixelSize: 12
            }
        }
        Row {
            id: frontRow
            objectName: "zoneChipNew"
            anchors.centerIn: parent
            spacing: 5
            KitIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: zoneChip.iconOf(zoneChip.frontZone)
                size: 14
                color: C.accentSoft
            }
            Text {
                objectName: "zoneChipText"
                anchors.verticalCenter: parent.verticalCenter
                text: zoneChip.frontText
                color: C.accentSoft
                font.pixelSize: 12
            }
        }
    }
    AppStatusCluster {
        objectName: "browserStatusCluster"
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        showStatus: bar.vm !== null && bar.vm.statusChipsFit(Window.width)
        status: bar.vm ? bar.vm.appStatus : null
    }
}
