import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/settings/qml"

// The settings page (SettingsScreen decides): header and the five groups of tiles.
TovraAmbientBackground {
    id: screen
    required property QtObject viewModel
    readonly property QtObject vm: viewModel
    tint: Theme.accent

    SettingsStage {
        anchors.fill: parent
        Item {
            id: page
            anchors.fill: parent
            readonly property real side: screen.vm.tv || width >= 600 ? 24 : 16
            onWidthChanged: screen.vm.setPageWidth(width)
            Component.onCompleted: screen.vm.setPageWidth(width)

            SettingsHeader {
                id: header
                anchors.top: parent.top
                anchors.topMargin: 20
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: page.side
                anchors.rightMargin: page.side
                backModel: screen.vm.back
                backLabel: screen.vm.texts.back
                title: screen.vm.texts.title
                appStatus: screen.vm.appStatus
            }
            SettingsRowList {
                objectName: "settings-list"
                anchors.top: header.bottom
                anchors.topMargin: 12
                anchors.bottom: parent.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                rows: screen.vm.rows
                tall: screen.vm.tv
                sideMargin: page.side
            }
        }
    }
}
