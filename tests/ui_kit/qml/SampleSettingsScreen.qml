import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The sample screen's view: lays out and draws its view model, nothing more.
TovraAmbientBackground {
    id: screen
    required property QtObject viewModel

    Item {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 32
        height: 44

        TovraBackChip {
            id: back
            objectName: "back"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            size: 44
            model: screen.viewModel.back
            accessibleName: "Back"
        }
        TovraText {
            anchors.left: back.right
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            role: "displayMedium"
            text: screen.viewModel.title
        }
        AppStatusCluster {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    Flickable {
        id: list
        anchors.top: header.bottom
        anchors.topMargin: 16
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        // Room beside the column for the focused tile's glow and scale.
        width: 760
        contentHeight: column.height + 32
        clip: true

        Column {
            id: column
            x: 20
            y: 8
            width: parent.width - 40
            spacing: 10
            TovraSettingsSectionHeader { width: parent.width; title: "GENERAL"; first: true }
            Repeater {
                model: screen.viewModel.tiles
                delegate: TovraSettingsTile {
                    required property QtObject modelData
                    required property int index
                    objectName: "tile" + index
                    width: column.width
                    tile: modelData
                }
            }
        }
    }
}
