import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/settings/qml"

// The support page (SupportScreen decides): the identifier and the seller's contact card.
GradientBackground {
    id: screen
    required property QtObject viewModel
    readonly property QtObject vm: viewModel

    SettingsStage {
        anchors.fill: parent
        Item {
            id: page
            anchors.fill: parent

            SettingsHeader {
                id: header
                anchors.top: parent.top
                anchors.topMargin: 20
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 24
                anchors.rightMargin: 24
                backModel: screen.vm.back
                backLabel: screen.vm.texts.back
                title: ""
                appStatus: screen.vm.appStatus
            }
            Flickable {
                anchors.top: header.bottom
                anchors.topMargin: 12
                anchors.bottom: parent.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                contentWidth: width
                contentHeight: glass.height + 40
                clip: true
                boundsBehavior: Flickable.StopAtBounds

                Rectangle {
                    id: glass
                    objectName: "support-card"
                    x: (parent.width - width) / 2
                    y: 8
                    width: Math.min(560, page.width - 48)
                    height: body.implicitHeight + 40
                    radius: Theme.glassRadius
                    color: Theme.glassFill
                    border.width: 1
                    border.color: Theme.glassBorder

                    Column {
                        id: body
                        x: 20
                        y: 20
                        width: parent.width - 40
                        spacing: 12
                        TovraText {
                            objectName: "support-title"
                            width: parent.width
                            role: "title"
                            font.family: Theme.displayFamily
                            font.pixelSize: 20
                            font.weight: Font.Bold
                            text: screen.vm.texts.title
                        }
                        TovraText {
                            objectName: "support-mac"
                            width: parent.width
                            role: "body"
                            color: Theme.textSecondary
                            text: screen.vm.texts.macLabel + " " + screen.vm.mac
                            font.family: "monospace"
                            wrapMode: Text.WrapAnywhere
                        }
                        ProviderContactCard {
                            width: parent.width
                            model: screen.vm.card
                        }
                    }
                }
            }
        }
    }
}
