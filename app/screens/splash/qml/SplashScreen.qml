import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/home/qml"

// The splash: the seller's splash image with a small spinner, or the logo (else the brand
// mark), the store name, the version and a spinner on the branded background. The intro
// runs 900 ms; the view model decides when to leave.
Rectangle {
    id: splash
    required property QtObject viewModel
    readonly property bool hasImage: viewModel.splashUrl !== "" && image.status !== Image.Error
    color: hasImage ? "#000000" : Theme.background

    // Design sizes are for a 1280×720 window and scale with it.
    readonly property real s: Math.max(0.75, Math.min(width / 1280, height / 720))

    Image {
        id: image
        objectName: "splashImage"
        anchors.fill: parent
        visible: splash.hasImage && status === Image.Ready
        source: splash.viewModel.splashUrl
        fillMode: Image.PreserveAspectCrop
        asynchronous: false
    }
    BusyIndicatorRing {
        visible: image.visible
        anchors.centerIn: parent
        size: 28 * splash.s
        stroke: 2 * splash.s
        color: Theme.accent
    }

    Item {
        anchors.fill: parent
        visible: !image.visible
        Rectangle {
            width: 900 * splash.s
            height: width
            radius: width / 2
            anchors.centerIn: parent
            anchors.verticalCenterOffset: -80 * splash.s
            color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.08)
        }
        Column {
            id: body
            anchors.centerIn: parent
            spacing: 0
            property real t: 0
            NumberAnimation on t { from: 0; to: 1; duration: (Motion.level, Motion.d(900)) }

            HomeLogo {
                objectName: "splashLogo"
                anchors.horizontalCenter: parent.horizontalCenter
                source: splash.viewModel.logoUrl
                size: 64 * splash.s
                markSize: 112 * splash.s
                radius: 14 * splash.s
                opacity: Math.min(1, body.t / 0.45)
            }
            Item { width: 1; height: 14 * splash.s }
            TovraText {
                id: storeName
                objectName: "splashStoreName"
                anchors.horizontalCenter: parent.horizontalCenter
                text: splash.viewModel.storeName
                font.family: Theme.displayFamily
                font.weight: Font.Bold
                font.pixelSize: 22 * splash.s
                color: "#F4EFFA"
                readonly property real k: Math.max(0, Math.min(1, (body.t - 0.2) / 0.55))
                opacity: k
                transform: Translate { y: Math.pow(1 - storeName.k, 2) * 0.18 * storeName.height }
            }
            TovraText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: splash.viewModel.version
                font.pixelSize: 13 * splash.s
                color: "#978CA8"
            }
            Item { width: 1; height: 32 * splash.s }
            BusyIndicatorRing {
                anchors.horizontalCenter: parent.horizontalCenter
                size: 24 * splash.s
                stroke: 2 * splash.s
                opacity: Math.max(0, Math.min(1, (body.t - 0.45) / 0.55))
            }
        }
    }
}
