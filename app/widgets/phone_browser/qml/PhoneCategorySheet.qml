import QtQuick
import Ombrix.Kit
import Ombrix.PhoneBrowser
import "qrc:/ui/kit/qml"
import "qrc:/widgets/home/qml/HomeV2Paint.js" as Paint

// The all-categories sheet (PhoneCategorySheet decides): a dimmed barrier, the sheet at the
// bottom at `extent` of the height with a drag handle, the title and close button, the search
// field and the list (or "No results").
Item {
    id: root
    required property QtObject viewModel
    readonly property QtObject sheet: viewModel
    // The sheet's model goes with its route; these keep the bindings quiet while the view closes.
    readonly property var texts: sheet ? sheet.texts : ({})
    readonly property real extent: sheet ? sheet.extent : 0.86

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.6)
        MouseArea { anchors.fill: parent; onClicked: if (root.sheet) root.sheet.close() }
    }
    Rectangle {
        id: body
        objectName: "phoneCategorySheet"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: parent.height * root.extent
        radius: 24
        color: "#0B0812"
        Accessible.role: Accessible.Dialog
        Accessible.name: (root.texts.title || "")
        MouseArea { anchors.fill: parent }  // touches on the sheet stay on it
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 24
            color: parent.color
        }
        Item {
            id: handle
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            height: 20
            Rectangle { anchors.centerIn: parent; width: 40; height: 4; radius: 2; color: Qt.rgba(1, 1, 1, 0.25) }
            MouseArea {
                anchors.fill: parent
                property real lastY: 0
                onPressed: mouse => lastY = mapToItem(root, 0, mouse.y).y
                onPositionChanged: mouse => {
                    var y = mapToItem(root, 0, mouse.y).y
                    if (root.sheet) root.sheet.dragBy(y - lastY, root.height)
                    lastY = y
                }
            }
        }
        Item {
            id: titleRow
            anchors.top: handle.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 20
            anchors.rightMargin: 12
            height: 52
            TovraText {
                anchors.left: parent.left
                anchors.right: closeButton.left
                anchors.verticalCenter: parent.verticalCenter
                role: "title"
                text: (root.texts.title || "")
                font.pixelSize: 20
                font.weight: Font.Bold
                color: "#FFFFFF"
                elide: Text.ElideRight
            }
            PhoneTapArea {
                id: closeButton
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 48
                height: 48
                radius: 24
                key: "phone.sheet.close"
                group: root.sheet ? root.sheet.group : null
                label: (root.texts.cancel || "")
                onTapped: if (root.sheet) root.sheet.close()
                KitIcon { anchors.centerIn: parent; name: "close"; size: 24; color: "#FFFFFF" }
            }
        }
        TvSearchField {
            id: search
            objectName: "phoneSheetField"
            anchors.top: titleRow.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            field: root.sheet ? root.sheet.field : null
        }
        ListView {
            id: list
            objectName: "phone.sheet.list"
            anchors.top: search.bottom
            anchors.topMargin: 10
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            clip: true
            bottomMargin: 8
            boundsBehavior: Flickable.StopAtBounds
            model: root.sheet ? root.sheet.items : []
            delegate: Item {
                id: slot
                required property var modelData
                required property int index
                width: ListView.view.width
                height: root.sheet ? root.sheet.itemExtent : 0
                PhoneTapArea {
                    id: item
                    anchors.fill: parent
                    anchors.topMargin: 2
                    anchors.bottomMargin: 2
                    radius: 14
                    key: "phone.sheet.item." + slot.index
                    group: root.sheet ? root.sheet.group : null
                    label: slot.modelData.label
                    selected: slot.modelData.selected
                    onTapped: if (root.sheet) root.sheet.pick(slot.modelData.index)
                    Rectangle {
                        anchors.fill: parent
                        radius: 14
                        color: slot.modelData.selected ? Paint.warm(Theme.accent, 0.45, 0.18)
                                                       : (item.focused ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(1, 1, 1, 0.04))
                    }
                    KitIcon {
                        id: kindIcon
                        anchors.left: parent.left
                        anchors.leftMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        visible: slot.modelData.icon !== ""
                        width: visible ? 18 : 0
                        name: slot.modelData.icon
                        size: 18
                        color: "#FFFFFF"
                    }
                    TovraText {
                        anchors.left: kindIcon.right
                        anchors.leftMargin: kindIcon.visible ? 10 : 0
                        anchors.right: marks.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        role: "body"
                        text: slot.modelData.label
                        font.pixelSize: 14
                        font.weight: slot.modelData.selected ? Font.Bold : Font.Normal
                        heightFactor: 1.25
                        color: "#FFFFFF"
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                    Row {
                        id: marks
                        anchors.right: parent.right
                        anchors.rightMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        KitIcon { visible: slot.modelData.locked; name: "lock"; size: 16; color: "#B3A9C4" }
                        KitIcon { visible: slot.modelData.selected; name: "check"; size: 20; color: Theme.accent }
                    }
                }
            }
        }
        TovraText {
            anchors.centerIn: list
            visible: list.count === 0
            role: "body"
            text: (root.texts.noResults || "")
            color: "#B3A9C4"
        }
    }
}
