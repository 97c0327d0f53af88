import QtQuick
import Ombrix.Kit
import Ombrix.PhoneBrowser
import "qrc:/ui/kit/qml"
import "qrc:/widgets/home/qml/HomeV2Paint.js" as Paint

// The category chips of the portrait layout: a round more-button (all categories) and a
// horizontal list of chips. `chips` are maps {label, icon, locked}; the selected chip is
// kept whole in view (PhoneRules.chipReveal) after the first frame, after each change of
// `selectedIndex` and when the page asks (revealSelected()).
Item {
    id: chipRow
    property var chips: []
    property int selectedIndex: -1
    property real textScale: 1
    property var group: null
    property string moreLabel: ""
    signal select(int index)
    signal openSheet()
    readonly property real h: PhoneRules.chipRowHeight(textScale)
    implicitHeight: h
    height: h

    function revealSelected() {
        if (!list.visible || list.count === 0)
            return
        list.forceLayout()
        var item = selectedIndex >= 0 ? list.itemAtIndex(selectedIndex) : null
        if (!item) {
            // Not built yet (buffer items are made asynchronously): the view places it with
            // the least scroll that shows it whole; no selection shows the start.
            if (selectedIndex >= 0 && selectedIndex < list.count)
                list.positionViewAtIndex(selectedIndex, ListView.Contain)
            else
                list.positionViewAtBeginning()
            return
        }
        var to = PhoneRules.chipReveal(list.contentX, item.x, item.x + item.width - list.width,
                                       list.originX, list.originX + list.contentWidth - list.width)
        if (to !== undefined)
            list.contentX = to
    }
    onSelectedIndexChanged: Qt.callLater(revealSelected)
    Component.onCompleted: Qt.callLater(revealSelected)

    PhoneTapArea {
        id: more
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: chipRow.h
        height: chipRow.h
        radius: chipRow.h / 2
        key: "phone.chips.more"
        group: chipRow.group
        label: chipRow.moreLabel
        onTapped: chipRow.openSheet()
        Rectangle {
            anchors.centerIn: parent
            width: chipRow.h - 4
            height: width
            radius: width / 2
            color: more.focused ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(1, 1, 1, 0.07)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.10)
            KitIcon { anchors.centerIn: parent; name: "tune"; size: 20; color: "#FFFFFF" }
        }
    }
    ListView {
        id: list
        objectName: "phone.chips.list"
        anchors.left: more.right
        anchors.leftMargin: 8
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        orientation: ListView.Horizontal
        spacing: 8
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: chipRow.chips
        delegate: PhoneTapArea {
            id: chip
            required property var modelData
            required property int index
            readonly property bool isSelected: index === chipRow.selectedIndex
            key: "phone.chip." + index
            group: chipRow.group
            label: modelData.label
            selected: isSelected
            radius: chipRow.h / 2
            height: chipRow.h
            width: Math.min(200, box.implicitWidth)
            onTapped: chipRow.select(index)
            Rectangle {
                id: box
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                height: chipRow.h - 4
                implicitWidth: content.implicitWidth + 28
                radius: height / 2
                color: chip.isSelected ? Paint.warm(Theme.accent, 0.45, 0.2) : (chip.focused ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(1, 1, 1, 0.07))
                border.width: chip.isSelected ? 1.4 : 1
                border.color: chip.isSelected ? Paint.alpha(Theme.accent, 0.85) : Qt.rgba(1, 1, 1, 0.10)
                Row {
                    id: content
                    anchors.left: parent.left
                    anchors.leftMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, box.width - 28)
                    spacing: 6
                    readonly property color ink: chip.isSelected ? "#FFFFFF" : "#D2CADF"
                    KitIcon {
                        visible: (chip.modelData.icon || "") !== ""
                        anchors.verticalCenter: parent.verticalCenter
                        name: chip.modelData.icon || ""
                        size: 16
                        color: content.ink
                    }
                    TovraText {
                        id: text
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, 200 - 28 - (lock.visible ? 20 : 0) - (chip.modelData.icon ? 22 : 0))
                        role: "body"
                        text: chip.modelData.label
                        font.pixelSize: 13
                        font.weight: chip.isSelected ? Font.Bold : Font.Normal
                        color: content.ink
                        maximumLineCount: 1
                        elide: Text.ElideRight
                    }
                    KitIcon {
                        id: lock
                        visible: chip.modelData.locked === true
                        anchors.verticalCenter: parent.verticalCenter
                        name: "lock"
                        size: 14
                        color: content.ink
                    }
                }
            }
        }
    }
}
