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
        color: C.accent
        KitIcon { anchors.centerIn: parent; name: "play_arrow"; size: 20; color: "#FFFFFF" }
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
    Rectangle {
        id: zoneChip
        objectName: "zoneChip"
        anchors.left: sectionChip.right
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        visible: bar.vm?.zone !== "top"
        opacity: visible ? 1 : 0
        Behavior on opacity { enabled: Motion.enableAnimations; NumberAnimation { duration: 200 } }
        width: zoneRow.implicitWidth + 20
        height: 26
        radius: 13
        color: Qt.rgba(0.545, 0.361, 0.965, 0.14)
        Row {
            id: zoneRow
            anchors.centerIn: parent
            spacing: 5
            KitIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: bar.vm?.zone === "cat" ? "list" : bar.vm?.zone === "ch" ? "tv" : "play_arrow"
                size: 14
                color: C.accentSoft
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: bar.vm?.zoneChip ?? ""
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
