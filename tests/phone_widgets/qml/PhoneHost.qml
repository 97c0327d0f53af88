import QtQuick
import Ombrix.Kit
import Ombrix.PhoneBrowser
import "qrc:/ui/kit/qml"
import "qrc:/widgets/phone_browser/qml"
import "qrc:/screens/phone_browser/qml"

// Hosts the phone browser's content the way the page lays it out: portrait with the chip row
// in the list's floating header; landscape with the category panel at the start, the
// content beside it and the notch rail over the start edge. Mirrored for right-to-left.
Rectangle {
    id: host
    required property QtObject content
    property QtObject results: null
    property var chips: []
    property int selectedIndex: 0
    property var panelGroup: null
    property var chipGroup: null
    property var railGroup: null
    property bool landscape: width > height && width >= 640
    property real railWidth: 0
    property bool rtl: false
    property int chipPicked: -1
    property string railPicked: ""
    color: "#0B0812"
    LayoutMirroring.enabled: rtl
    LayoutMirroring.childrenInherit: true

    Component {
        id: chipHeader
        Item {
            PhoneChipRow {
                objectName: "phone.chips"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                chips: host.chips
                selectedIndex: host.selectedIndex
                group: host.chipGroup
                moreLabel: "Categories"
                onSelect: index => host.chipPicked = index
            }
        }
    }

    PhoneNotchRail {
        id: rail
        visible: host.landscape && host.railWidth > 0
        anchors.left: parent.left
        width: host.railWidth
        height: parent.height
        current: "movies"
        leftSide: !host.rtl
        labels: ["Live TV", "Movies", "Series", "My Library"]
        group: host.railGroup
        onSelect: target => host.railPicked = target
    }
    PhoneCategoryPanel {
        id: panel
        visible: host.landscape
        anchors.left: rail.visible ? rail.right : parent.left
        width: visible ? 240 : 0
        height: parent.height
        entries: host.chips
        selectedIndex: host.selectedIndex
        rowExtent: PhoneRules.panelRowExtent(1)
        group: host.panelGroup
        title: "Categories"
        backLabel: "Back"
        sheetLabel: "Search categories..."
        onSelect: index => host.chipPicked = index
    }
    PhoneContent {
        id: contentView
        objectName: "phone.content"
        anchors.left: panel.visible ? panel.right : parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        content: host.content
        results: host.results
        leftNav: host.landscape
        screenHeight: host.height
        header: host.landscape ? null : chipHeader
        headerHeight: host.landscape ? 0 : PhoneRules.chipRowHeight(1) + 8
    }
}
