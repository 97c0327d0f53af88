import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// One state banner of the home: connecting (spinner), provider expired (red), load error
// (with Retry) or the empty hint.
Rectangle {
    id: banner
    required property var model   // kind, text, title, action
    property real u: 1
    signal retry()
    readonly property bool danger: model.kind === "providerExpired"

    objectName: "homeBanner." + model.kind
    implicitHeight: Math.max(row.implicitHeight + 28 * u, 44)
    radius: 18 * u
    color: danger ? Qt.rgba(1, 0.23, 0.23, 0.14) : Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.14)
    border.width: 1
    border.color: danger ? Qt.rgba(1, 0.23, 0.23, 0.5) : Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.45)

    Row {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 22 * banner.u
        anchors.rightMargin: 22 * banner.u
        spacing: 16 * banner.u
        BusyIndicatorRing {
            id: ring
            visible: banner.model.kind === "connecting"
            anchors.verticalCenter: parent.verticalCenter
            size: Math.max(28 * banner.u, 16)
        }
        KitIcon {
            id: icon
            visible: banner.model.kind !== "connecting"
            anchors.verticalCenter: parent.verticalCenter
            name: banner.model.kind === "providerExpired" ? "error_outline"
                : banner.model.kind === "error" ? "warning_amber" : "refresh"
            size: Math.max(32 * banner.u, 18)
            color: banner.danger ? "#FF3B3B" : Theme.accent
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            // From the widths beside it, never from its own x: in a mirrored row x follows the
            // width, and a width that follows x never settles.
            width: row.width - (ring.visible ? ring.width : icon.width) - row.spacing
                   - (retryButton.visible ? retryButton.width + row.spacing : 0)
            spacing: 2
            TovraText {
                visible: banner.model.title !== undefined
                width: parent.width
                text: banner.model.title !== undefined ? banner.model.title : ""
                font.pixelSize: Math.max(26 * banner.u, 14)
                font.weight: Font.DemiBold
                color: "#F4EFFA"
                elide: Text.ElideRight
            }
            TovraText {
                width: parent.width
                text: banner.model.text
                font.pixelSize: Math.max(22 * banner.u, 13)
                color: "#D2CADF"
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
        Rectangle {
            id: retryButton
            objectName: "homeBannerRetry"
            visible: banner.model.action !== undefined
            anchors.verticalCenter: parent.verticalCenter
            height: Math.max(52 * banner.u, 30)
            width: retryText.implicitWidth + 40 * banner.u
            radius: height / 2
            color: Theme.accent
            TovraText {
                id: retryText
                anchors.centerIn: parent
                text: banner.model.action !== undefined ? banner.model.action : ""
                font.pixelSize: Math.max(22 * banner.u, 13)
                font.weight: Font.Bold
                color: "#FFFFFF"
            }
            MouseArea { anchors.fill: parent; onClicked: banner.retry() }
        }
    }
}
