import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/settings/qml"

// The cloud-sync page (CloudSyncScreen decides): the unpaired or paired rows under the header.
GradientBackground {
    id: screen
    required property QtObject viewModel
    readonly property QtObject vm: viewModel

    SettingsStage {
        anchors.fill: parent
        Item {
            id: page
            anchors.fill: parent
            readonly property real side: width >= 600 ? 24 : 16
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
                objectName: "cloudsync-list"
                visible: screen.vm.ready
                anchors.top: header.bottom
                anchors.topMargin: 12
                anchors.bottom: parent.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                rows: screen.vm.rows
                sideMargin: page.side
            }
        }
    }
}
