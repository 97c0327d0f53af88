import QtQuick
import Ombrix.Kit
import Ombrix.PhoneBrowser
import "qrc:/ui/kit/qml"
import "qrc:/widgets/home/qml/HomeV2Paint.js" as Paint

// The category column of the landscape layout: a header (Back, "Categories", all
// categories) over the rows. `entries` are maps {label, icon, count (-1: none), locked}.
// The selected row is centred when it is not whole in view (PhoneRules.panelReveal), after
// a change of selection, of the entries, of the row height or of the viewport height.
Rectangle {
    id: panel
    property var entries: []
    property int selectedIndex: -1
    property real rowExtent: 52
    property real startInset: 0
    property real bottomInset: 0
    property var group: null
    property string title: ""
    property string backLabel: ""
    property string sheetLabel: ""
    signal select(int index)
    signal openSheet()
    signal back()
    color: "#0B0812"
    Accessible.role: Accessible.Grouping
    Accessible.name: title

    function revealSelected() {
        if (!list.visible || selectedIndex < 0 || selectedIndex >= list.count)
            return
        var p = list.contentY + list.topMargin
        var maxOffset = list.contentHeight + list.topMargin + list.bottomMargin - list.height
        var to = PhoneRules.panelReveal(selectedIndex, rowExtent, p, list.height, 0, maxOffset)
        if (to !== undefined)
            list.contentY = to - list.topMargin
    }
    onSelectedIndexChanged: Qt.callLater(revealSelected)
    onEntriesChanged: Qt.callLater(revealSelected)
    onRowExtentChanged: Qt.callLater(revealSelected)
    Component.onCompleted: Qt.callLater(revealSelected)

    Rectangle {
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 1
        color: "#191321"
    }
    Item {
        id: column
        anchors.fill: parent
        anchors.leftMargin: panel.startInset
        anchors.rightMargin: 1
        Item {
            id: header
            anchors.left: parent.left
            anchors.right: parent.right
            height: 56
            PhoneTapArea {
                id: backButton
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                width: 48
                height: 48
                radius: 24
                key: "phone.panel.back"
                group: panel.group
                label: panel.backLabel
                onTapped: panel.back()
                KitIcon { anchors.centerIn: parent; name: "arrow_back"; size: 24; color: "#FFFFFF"; mirrorInRtl: true }
            }
            TovraText {
                anchors.left: backButton.right
                anchors.right: sheetButton.left
                anchors.verticalCenter: parent.verticalCenter
                role: "body"
                text: panel.title
                font.pixelSize: 16
                font.weight: Font.Bold
                color: "#FFFFFF"
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            PhoneTapArea {
                id: sheetButton
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 48
                height: 48
                radius: 24
                key: "phone.panel.sheet"
                group: panel.group
                label: panel.sheetLabel
                onTapped: panel.openSheet()
                KitIcon { anchors.centerIn: parent; name: "search"; size: 24; color: "#FFFFFF" }
            }
        }
        Rectangle {
            id: divider
            anchors.top: header.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            height: 1
            color: "#191321"
        }
        ListView {
            id: list
            objectName: "phone.panel.list"
            anchors.top: divider.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            clip: true
            topMargin: 4
            bottomMargin: panel.bottomInset + 8
            cacheBuffer: 4 * panel.rowExtent
            boundsBehavior: Flickable.StopAtBounds
            model: panel.entries
            onHeightChanged: Qt.callLater(panel.revealSelected)
            delegate: Item {
                id: slot
                required property var modelData
                required property int index
                readonly property bool isSelected: index === panel.selectedIndex
                width: ListView.view.width
                height: panel.rowExtent
                PhoneTapArea {
                    id: row
                    anchors.fill: parent
                    anchors.topMargin: 2
                    anchors.bottomMargin: 2
                    anchors.leftMargin: 6
                    anchors.rightMargin: 6
                    key: "phone.panel.row." + slot.index
                    group: panel.group
                    label: slot.modelData.label
                    selected: slot.isSelected
                    radius: 12
                    onTapped: panel.select(slot.index)
                    Rectangle {
                        anchors.fill: parent
                        radius: 12
                        color: slot.isSelected ? Paint.warm(Theme.accent, 0.45, 0.17)
                                               : (row.focused ? Qt.rgba(1, 1, 1, 0.06) : "transparent")
                    }
                    Rectangle {
                        id: bar
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        width: 3
                        height: PhoneRules.selectionBarHeight(panel.rowExtent)
                        radius: 1.5
                        color: slot.isSelected ? Theme.accent : "transparent"
                    }
                    KitIcon {
                        id: icon
                        anchors.left: bar.right
                        anchors.leftMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        visible: (slot.modelData.icon || "") !== ""
                        width: visible ? 17 : 0
                        name: slot.modelData.icon || ""
                        size: 17
                        color: slot.isSelected ? "#FFFFFF" : "#D2CADF"
                    }
                    TovraText {
                        anchors.left: icon.right
                        anchors.leftMargin: icon.visible ? 8 : 0
                        anchors.right: trail.left
                        anchors.rightMargin: 6
                        anchors.verticalCenter: parent.verticalCenter
                        role: "body"
                        text: slot.modelData.label
                        font.pixelSize: Math.round(13.5)
                        heightFactor: 1.25
                        font.weight: slot.isSelected ? Font.Bold : Font.Normal
                        color: slot.isSelected ? "#FFFFFF" : "#D2CADF"
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                    Item {
                        id: trail
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        width: slot.modelData.locked ? 15 : countText.implicitWidth
                        height: 16
                        KitIcon {
                            visible: slot.modelData.locked === true
                            anchors.centerIn: parent
                            name: "lock"
                            size: 15
                            color: "#B3A9C4"
                        }
                        TovraText {
                            id: countText
                            anchors.centerIn: parent
                            visible: !slot.modelData.locked && slot.modelData.count >= 0
                            role: "body"
                            text: slot.modelData.count >= 0 ? String(slot.modelData.count) : ""
                            font.pixelSize: Math.round(11.5)
                            color: slot.isSelected ? Paint.ring(Theme.accent) : "#B3A9C4"
                        }
                    }
                }
            }
        }
    }
}
