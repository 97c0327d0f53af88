import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/guide/qml"

// The floating results of the guide's channel search, over a dimmed body.
Item {
    id: panelHost
    required property QtObject vm
    property bool rtl: false
    readonly property var s: vm.search
    visible: s.open === true
    LayoutMirroring.enabled: rtl
    LayoutMirroring.childrenInherit: true

    Rectangle {
        anchors.fill: parent
        color: "#000000"
        opacity: 0.35
        TapHandler { onTapped: panelHost.vm.closePanel() }
    }
    Rectangle {
        objectName: "guide-search-panel"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.leftMargin: 16
        anchors.topMargin: 6
        width: Math.min(560, parent.width - 32)
        height: col.implicitHeight + 16
        radius: 12
        color: "#141019"
        border.width: 1
        border.color: "#2A2238"
        Column {
            id: col
            x: 8
            y: 8
            width: parent.width - 16
            Rectangle {
                objectName: "guide-search-banner"
                visible: (panelHost.s.banner || "") !== ""
                width: parent.width
                height: Math.max(36, bannerText.implicitHeight + 12)
                color: "transparent"
                Row {
                    anchors.fill: parent
                    anchors.margins: 6
                    spacing: 8
                    KitIcon { name: panelHost.s.highlighted ? "schedule" : "info"; size: 18; color: panelHost.s.highlighted ? Theme.accent : "#8E84A0" }
                    TovraText {
                        id: bannerText
                        width: parent.width - 26
                        wrapMode: Text.WordWrap
                        maximumLineCount: 3
                        font.pixelSize: 13
                        color: panelHost.s.highlighted ? "#FFFFFF" : "#C9C1D6"
                        text: panelHost.s.banner || ""
                    }
                }
            }
            ListView {
                id: hits
                width: parent.width
                height: Math.min((panelHost.s.hits || []).length, 8) * 52
                clip: true
                interactive: false
                model: panelHost.s.hits || []
                contentY: panelHost.vm.resultsOffset
                Component.onCompleted: panelHost.vm.setViewports(0, 0, 8 * 52)
                delegate: Rectangle {
                    required property int index
                    required property var modelData
                    readonly property bool sel: panelHost.vm.zone === "results" && panelHost.vm.resultsCursor === index
                    width: hits.width
                    height: 52
                    radius: 8
                    color: sel ? "#221A2E" : "transparent"
                    border.width: sel ? 2 : 0
                    border.color: Theme.accent
                    GuideLogo { id: hl; anchors.left: parent.left; anchors.leftMargin: 8; anchors.verticalCenter: parent.verticalCenter; size: 30; url: modelData.logo; initial: modelData.initial }
                    Column {
                        anchors.left: hl.right
                        anchors.leftMargin: 10
                        anchors.right: mark.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        TovraText { width: parent.width; elide: Text.ElideRight; font.pixelSize: 13; font.bold: parent.parent.sel; color: parent.parent.sel ? "#FFFFFF" : modelData.hasData ? "#E6E0EE" : "#9A90AC"; text: modelData.name }
                        TovraText { width: parent.width; elide: Text.ElideRight; font.pixelSize: 11; color: "#8E84A0"; text: modelData.category }
                    }
                    KitIcon {
                        id: mark
                        objectName: modelData.hasData ? "" : "guide-res-watch"
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        name: modelData.hasData ? "calendar_today" : "play_circle_outline"
                        size: 20
                        color: parent.sel ? Theme.accent : "#8E84A0"
                    }
                    TapHandler { onTapped: panelHost.vm.onResultTap(index) }
                }
            }
        }
    }
}
