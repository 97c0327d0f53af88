import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "HomeV2Paint.js" as Paint

// The phone status pill (id 36): a dot, the label and as many parts as the view model's
// fitting loop kept, scaled down when it still does not fit.
Item {
    id: pill
    required property var model     // label, color, runs [{text, color}], semantic
    property real pu: 1
    property real ps: 0.68
    property int focusId: 0
    property real maxWidth: 1e9
    property color accent: Theme.accent
    signal tapped(int id)
    readonly property bool focused: focusId === 36
    readonly property real k: Math.min(Math.max(pu, 1), 1.35)

    objectName: "homeV2.node.36"
    implicitWidth: Math.max(0, Math.min(box.naturalWidth, maxWidth))
    implicitHeight: 48 * k
    width: implicitWidth
    height: implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: model.semantic || ""

    Rectangle {
        id: box
        readonly property real naturalWidth: content.implicitWidth + 24 * pill.pu
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 32 * pill.k
        radius: 18 * pill.pu
        color: pill.focused ? Paint.warm(pill.accent, 0.38, 0.19, 0.94) : Qt.rgba(0x0B / 255, 0x08 / 255, 0x12 / 255, 0.62)
        border.width: pill.focused ? Math.max(2, 2.3 * pill.ps) : 1
        border.color: pill.focused ? Paint.ring(pill.accent) : Qt.rgba(1, 1, 1, 0.14)
        Row {
            id: content
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.leftMargin: 12 * pill.pu
            spacing: 7 * pill.pu
            readonly property real room: box.width - 24 * pill.pu
            scale: implicitWidth > room && implicitWidth > 0 ? Math.max(0.05, room / implicitWidth) : 1
            transformOrigin: LayoutMirroring.enabled ? Item.Right : Item.Left
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 8 * pill.pu
                height: width
                radius: width / 2
                color: pill.model.color || "transparent"
            }
            Row {
                anchors.verticalCenter: parent.verticalCenter
                TovraText {
                    text: pill.model.label || ""
                    font.family: Theme.textFamily
                    font.weight: Font.DemiBold
                    font.pixelSize: 13 * pill.pu
                    heightFactor: 1.2
                    color: pill.model.color || "#FFFFFF"
                }
                Repeater {
                    model: pill.model.runs || []
                    TovraText {
                        required property var modelData
                        text: modelData.text
                        font.family: Theme.textFamily
                        font.weight: Font.Medium
                        font.pixelSize: 13 * pill.pu
                        heightFactor: 1.2
                        color: modelData.color
                    }
                }
            }
        }
    }
    MouseArea { anchors.fill: parent; onClicked: pill.tapped(36) }
}
