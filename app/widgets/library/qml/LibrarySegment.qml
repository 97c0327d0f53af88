import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// One tab segment of the library header: label and a count bubble, selected or not.
Item {
    id: root
    property var seg: ({})
    property bool focused: false
    property real fontSize: 14
    signal tapped()
    objectName: "library-tab-" + (root.seg.tab || "")
    width: Math.max(implicitWidth, 10)
    implicitWidth: content.implicitWidth + 32
    readonly property bool selected: seg.selected === true

    TovraFocusFrame {
        anchors.fill: parent
        focused: root.focused
        radius: height / 2
        ringWidth: 2
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: root.selected ? Qt.tint(Theme.card, Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.16)) : Theme.card
            Row {
                id: content
                anchors.centerIn: parent
                spacing: 8
                scale: Math.min(1, (root.width - 16) / Math.max(1, implicitWidth))
                TovraText {
                    anchors.verticalCenter: parent.verticalCenter
                    role: "label"
                    font.pixelSize: root.fontSize
                    font.weight: root.selected ? Font.Bold : Font.DemiBold
                    color: root.selected ? Theme.textStrong : Theme.textMuted
                    text: root.seg.label || ""
                }
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    height: root.fontSize + 6
                    width: Math.max(height, count.implicitWidth + 12)
                    radius: height / 2
                    color: root.selected ? Theme.accent : "#0E0A14"
                    CountTicker {
                        id: count
                        anchors.centerIn: parent
                        LayoutMirroring.enabled: false
                        value: root.seg.count || 0
                        pixelSize: root.fontSize - 2.5
                        weight: 700
                        color: root.selected ? "#0E0A14" : Theme.textMuted
                    }
                }
            }
        }
    }
    MouseArea { anchors.fill: parent; onClicked: root.tapped() }
}
