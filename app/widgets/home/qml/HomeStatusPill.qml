import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The provider-account pill (id 36): a coloured dot, the status word and the expiry line, or
// the offline pill with its hint.
Rectangle {
    id: pill
    required property var model    // color, label, expiry, tone, devices, version, hint
    property bool focused: false
    property real u: 1
    signal tapped()

    objectName: "homeV2.node.36"
    implicitHeight: Math.max(64 * u, 36)
    implicitWidth: row.implicitWidth + 2 * Math.max(24 * u, 12)
    radius: height / 2
    color: focused ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(1, 1, 1, 0.06)
    border.width: focused ? Math.max(3 * u, 2) : Math.max(1.5 * u, 1)
    border.color: focused ? Qt.lighter(Theme.accent, 1.3) : Qt.rgba(1, 1, 1, 0.10)
    Accessible.role: Accessible.Button
    Accessible.name: model.label || ""

    Row {
        id: row
        anchors.centerIn: parent
        spacing: Math.max(12 * pill.u, 6)
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(14 * pill.u, 8)
            height: width
            radius: width / 2
            color: pill.model.color || "transparent"
        }
        TovraText {
            anchors.verticalCenter: parent.verticalCenter
            text: pill.model.label || ""
            font.pixelSize: Math.max(22 * pill.u, 13)
            font.weight: Font.DemiBold
            color: "#F4EFFA"
        }
        TovraText {
            anchors.verticalCenter: parent.verticalCenter
            readonly property string line: pill.model.hint ? pill.model.hint : pill.model.expiry ? pill.model.expiry : ""
            visible: line !== ""
            text: line
            font.pixelSize: Math.max(20 * pill.u, 12)
            color: pill.model.tone === "danger" ? "#FF6B6B" : pill.model.tone === "warn" ? "#FFB547" : "#B3A9C4"
        }
    }
    MouseArea { anchors.fill: parent; onClicked: pill.tapped() }
}
