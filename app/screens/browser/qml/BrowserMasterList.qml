import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The master-search result list (BrowserSearchPart decides): the capped line, then rows of a
// poster thumbnail, the title with its year, the category and a "Go to category" chip.
Item {
    id: list
    required property QtObject viewModel
    property QtObject browser: null
    readonly property QtObject vm: viewModel
    anchors.fill: parent

    Column {
        anchors.centerIn: parent
        visible: list.vm?.rows.length === 0
        spacing: 10
        Item {
            id: masterProgress
            objectName: "masterProgress"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: list.vm?.loading === true
            width: 28; height: 28
            Rectangle { anchors.fill: parent; radius: 14; color: "transparent"; border.width: 3; border.color: "#3A3046" }
            Rectangle { x: 11; y: 0; width: 6; height: 6; radius: 3; color: Theme.accent }
            // Its own item's visibility: a bare "parent" here is the list's loader, shown
            // with the results too.
            RotationAnimation on rotation { from: 0; to: 360; duration: 900; loops: Animation.Infinite; running: Motion.full && masterProgress.visible }
        }
        TovraText {
            objectName: "masterStatus"
            anchors.horizontalCenter: parent.horizontalCenter
            role: "body"
            font.pixelSize: 15
            color: "#B8AFC6"
            text: list.vm?.statusText ?? ""
        }
    }

    TovraText {
        id: cappedLine
        objectName: "masterCapped"
        visible: list.vm?.rows.length > 0 && list.vm?.cappedText !== ""
        width: parent.width
        height: visible ? implicitHeight + 8 : 0
        role: "caption"
        font.pixelSize: 13
        color: "#B8AFC6"
        wrapMode: Text.WordWrap
        text: list.vm?.cappedText ?? ""
    }

    ListView {
        id: rowsView
        objectName: "masterRows"
        anchors.top: cappedLine.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: list.vm?.rows.length > 0
        clip: true
        model: list.vm?.rows
        currentIndex: list.vm?.cursor ?? -1
        highlightFollowsCurrentItem: false
        cacheBuffer: 800
        onCurrentIndexChanged: positionViewAtIndex(currentIndex, ListView.Contain)
        delegate: Item {
            id: row
            required property var modelData
            required property int index
            readonly property bool focused: list.vm?.focused === true && list.vm?.cursor === index
            readonly property bool chipFocused: focused && list.vm?.focusPart === 1
            width: rowsView.width
            height: 80
            Component.onCompleted: list.vm?.rowBuilt(index)
            Rectangle {
                anchors.fill: parent
                anchors.margins: 4
                radius: 10
                color: row.focused ? "#2A2236" : "#18131F"
                border.width: row.focused ? (row.chipFocused ? 1 : 2) : 0
                border.color: Theme.accent
                Row {
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 12
                    Rectangle {
                        width: 46; height: 64; radius: 6
                        color: "#241C30"
                        clip: true
                        Image {
                            anchors.fill: parent
                            source: row.modelData.thumb
                            sourceSize.width: 96
                            fillMode: Image.PreserveAspectCrop
                            asynchronous: true
                        }
                    }
                    Column {
                        width: parent.width - 46 - chip.width - 24
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        TovraText {
                            width: parent.width
                            role: "label"
                            font.pixelSize: 15
                            font.weight: row.focused ? Font.Bold : Font.DemiBold
                            color: row.focused ? "white" : "#E8E2F0"
                            text: row.modelData.title
                            maximumLineCount: 2
                            wrapMode: Text.WordWrap
                            elide: Text.ElideRight
                        }
                        TovraText {
                            width: parent.width
                            role: "caption"
                            font.pixelSize: 12
                            color: "#9C92AB"
                            text: row.modelData.category
                            elide: Text.ElideRight
                        }
                    }
                    Rectangle {
                        id: chip
                        anchors.verticalCenter: parent.verticalCenter
                        width: chipText.implicitWidth + 24
                        height: 32
                        radius: 16
                        color: row.chipFocused ? Theme.accent : "#2E2638"
                        TovraText {
                            id: chipText
                            anchors.centerIn: parent
                            role: "label"
                            font.pixelSize: 12
                            color: "white"
                            text: list.vm?.chipText ?? ""
                        }
                        TapHandler { onTapped: list.vm?.tapChip(row.index) }
                    }
                }
                TapHandler { onTapped: list.vm?.tapRow(row.index) }
            }
        }
    }
}
