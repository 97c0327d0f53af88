import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The native players' failure card (Media3StatusCard decides): error icon, title, body, the
// buttons in a wrapping row and the small detail line. The column scales down to fit.
Rectangle {
    id: card
    required property QtObject model
    color: "black"

    Column {
        anchors.centerIn: parent
        width: Math.max(260, Math.min(760, card.width - 48))
        scale: Math.min(1, card.width / (width + 48), card.height / (implicitHeight + 48))
        spacing: 18
        KitIcon { anchors.horizontalCenter: parent.horizontalCenter; name: "error_outline"; size: 64; color: "#ff4d4d" }
        Text {
            width: parent.width; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.WordWrap
            text: card.model ? card.model.title : ""; color: "white"; font.pixelSize: 28; font.bold: true
        }
        Text {
            width: parent.width; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.WordWrap
            text: card.model ? card.model.body : ""; color: "#b3ffffff"; font.pixelSize: 18; lineHeight: 1.3
        }
        Flow {
            id: flow
            // As wide as the buttons side by side (a Flow's own implicit width follows its width,
            // which would stack them), wrapping only when they do not fit.
            readonly property real rowWidth: {
                let w = 0
                for (let i = 0; i < buttons.count; ++i) {
                    const b = buttons.itemAt(i)
                    if (b) w += b.width
                }
                return w + Math.max(0, buttons.count - 1) * spacing
            }
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width, rowWidth)
            spacing: 16
            Repeater {
                id: buttons
                model: card.model ? card.model.buttons : []
                delegate: Rectangle {
                    required property var modelData
                    required property int index
                    objectName: modelData.key
                    readonly property bool focused: card.model && card.model.focus === index
                    width: Math.max(200, l.implicitWidth + 40); height: 52; radius: 12
                    color: modelData.highlighted ? Theme.accent : "#2a2438"
                    border.color: focused ? "white" : "transparent"; border.width: 3
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.label
                    Accessible.focusable: true
                    Accessible.focused: focused
                    Text { id: l; anchors.centerIn: parent; text: modelData.label; color: modelData.highlighted ? "#0b0614" : "white"; font.pixelSize: 18; font.bold: true }
                    MouseArea { anchors.fill: parent; onClicked: card.model.tap(index) }
                }
            }
        }
        Text {
            objectName: "media3-card-detail"
            visible: text !== ""
            width: parent.width; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.WordWrap
            text: card.model ? card.model.detail : ""; color: "#8a84a3"; font.pixelSize: 12
        }
    }
}
