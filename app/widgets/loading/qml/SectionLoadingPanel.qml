import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The full-screen loading panel of a catalogue section (SectionLoadingPanelModel decides):
// the header with the back button and the title, then the loading body or the failure view.
Rectangle {
    id: root
    required property QtObject viewModel
    readonly property QtObject panel: viewModel
    readonly property real scale: Math.max(0.66, Math.min(width / 1280, height / 720))
    color: Theme.background

    Row {
        id: header
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 24 * root.scale
        spacing: 16 * root.scale
        GlowFocusCard {
            objectName: "panel-back"
            width: 40 * root.scale
            height: 40 * root.scale
            radius: 20 * root.scale
            card: root.panel.back
            Accessible.role: Accessible.Button
            Accessible.name: root.panel.backLabel
            KitIcon {
                anchors.centerIn: parent
                name: "arrow_back"
                size: 22 * root.scale
                color: Theme.textStrong
                mirrorInRtl: true
            }
        }
        TovraText {
            anchors.verticalCenter: parent.verticalCenter
            role: "titleLarge"
            font.pixelSize: 22 * root.scale
            elide: Text.ElideRight
            width: Math.min(implicitWidth, root.width - 120 * root.scale)
            text: root.panel.title
        }
    }

    SectionLoadingBody {
        anchors.centerIn: parent
        width: Math.min(parent.width - 96, 620 * root.scale)
        visible: !root.panel.failed && root.panel.body !== null
        body: root.panel.body
        textSize: 17 * root.scale
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 96, 620 * root.scale)
        visible: root.panel.failed
        spacing: 18 * root.scale
        KitIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "cloud_off"
            size: 48 * root.scale
            color: "#B3A9C4"
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.family: Theme.textFamily
            font.pixelSize: 17 * root.scale
            color: "#FFFFFF"
            text: root.panel.failureLine
        }
        GlowFocusCard {
            objectName: "panel-retry"
            visible: root.panel.canRetry
            anchors.horizontalCenter: parent.horizontalCenter
            width: retryLabel.implicitWidth + 48 * root.scale
            height: 48 * root.scale
            radius: 14 * root.scale
            card: root.panel.retry
            Text {
                id: retryLabel
                anchors.centerIn: parent
                font.family: Theme.textFamily
                font.weight: 600
                font.pixelSize: 17 * root.scale
                color: "#FFFFFF"
                text: root.panel.retryLabel
            }
        }
    }
}
