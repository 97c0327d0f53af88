import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The audio and subtitle dialog (Media3TrackDialog decides): headers, rows with their notes and
// check marks, the subtitle look rows and the live sample. A tap outside closes it.
Item {
    id: dialog
    required property QtObject viewModel
    readonly property QtObject vm: viewModel
    objectName: "media3-track-dialog"

    MouseArea { anchors.fill: parent; onClicked: dialog.vm.dismiss() }

    Rectangle {
        id: panel
        anchors.centerIn: parent
        width: Math.min(440, dialog.width - 32)
        height: Math.min(dialog.height * 0.8, header.height + list.contentHeight + 32)
        radius: 16
        color: "#1a1430"
        MouseArea { anchors.fill: parent }
        Row {
            id: header
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
            spacing: 10
            height: 32
            KitIcon { name: "closed_caption"; size: 24; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
            Text { text: dialog.vm ? dialog.vm.title : ""; color: "white"; font.pixelSize: 18; font.bold: true; anchors.verticalCenter: parent.verticalCenter }
        }
        ListView {
            id: list
            anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom; margins: 16 }
            clip: true
            spacing: 4
            model: dialog.vm ? dialog.vm.rows : []
            currentIndex: dialog.vm ? dialog.vm.focusIndex : -1
            highlightFollowsCurrentItem: false
            onCurrentIndexChanged: if (currentIndex >= 0) positionViewAtIndex(currentIndex, ListView.Contain)
            delegate: Item {
                required property var modelData
                required property int index
                objectName: modelData.key
                width: list.width
                height: modelData.kind === "row" ? Math.max(48, texts.implicitHeight + 16)
                      : modelData.kind === "sample" ? 64 : label.implicitHeight + 8
                readonly property bool focused: dialog.vm && dialog.vm.focusIndex === index

                Text {
                    id: label
                    visible: modelData.kind === "header" || modelData.kind === "note"
                    text: modelData.label
                    color: modelData.kind === "header" ? Theme.accent : "#8a84a3"
                    font.pixelSize: modelData.kind === "header" ? 13 : 12
                    font.bold: modelData.kind === "header"
                    anchors.verticalCenter: parent.verticalCenter
                }
                Rectangle {
                    visible: modelData.kind === "row"
                    anchors.fill: parent
                    radius: 10
                    color: parent.focused ? "#3b2d5c" : (modelData.selected ? "#2a2140" : "transparent")
                    border.color: parent.focused ? Theme.accent : "transparent"; border.width: 2
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.accessibleName
                    Row {
                        anchors { left: parent.left; leftMargin: 12; right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                        spacing: 10
                        KitIcon { visible: modelData.icon !== ""; name: modelData.icon; size: 20; color: "#c9c2e0"; anchors.verticalCenter: parent.verticalCenter }
                        Column {
                            id: texts
                            width: parent.width - 60
                            Text {
                                width: parent.width
                                text: modelData.label
                                color: !modelData.enabled ? "#6b6584" : (modelData.selected ? Theme.accent : "white")
                                font.pixelSize: 15; maximumLineCount: 2; wrapMode: Text.WordWrap; elide: Text.ElideRight
                            }
                            Text { visible: modelData.note !== ""; text: modelData.note; color: "#6b6584"; font.pixelSize: 12 }
                        }
                        KitIcon { visible: modelData.selected; name: "check"; size: 20; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
                    }
                    MouseArea { anchors.fill: parent; onClicked: dialog.vm.activate(index) }
                }
                Rectangle {
                    visible: modelData.kind === "sample"
                    anchors.centerIn: parent
                    width: sample.implicitWidth + 24; height: sample.implicitHeight + 12
                    radius: 8; color: "#80000000"
                    Accessible.name: modelData.label
                    Rectangle {
                        anchors.centerIn: parent
                        width: sample.implicitWidth + 12; height: sample.implicitHeight + 4
                        radius: 6
                        color: dialog.vm && dialog.vm.sample.box ? "#b3000000" : "transparent"
                        Text {
                            id: sample
                            anchors.centerIn: parent
                            text: dialog.vm ? dialog.vm.sample.text : ""
                            color: dialog.vm ? dialog.vm.sample.color : "white"
                            font.pixelSize: dialog.vm ? dialog.vm.sample.fontPx : 22
                            font.weight: Font.DemiBold
                            style: dialog.vm && dialog.vm.sample.box ? Text.Normal : Text.Outline
                            styleColor: "black"
                        }
                    }
                }
            }
        }
    }
}
