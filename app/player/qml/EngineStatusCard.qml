import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The engine-stuck or stream-stalled card (EngineStatusCard decides): icon, title, body, the
// two buttons and, when there is one, the detail line; the column scales down to fit.
Rectangle {
    id: card
    required property QtObject model
    color: "black"

    Column {
        anchors.centerIn: parent
        width: Math.max(260, Math.min(680, card.width - 48))
        scale: Math.min(1, card.width / (width + 48), card.height / (implicitHeight + 48))
        spacing: 20
        TovraText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: card.model && card.model.form === "stalled" ? "⟳" : "⚠"
            color: card.model && card.model.form === "stalled" ? Theme.accent : "#ff4d4d"
            font.pixelSize: 72
        }
        TovraText {
            width: parent.width; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.WordWrap
            text: card.model ? card.model.title : ""; color: "white"; font.pixelSize: 30; font.bold: true
        }
        TovraText {
            width: parent.width; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.WordWrap
            text: card.model ? card.model.body : ""
            color: "#b3ffffff"; font.pixelSize: 18; heightFactor: 1.7
        }
        Flow {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 16
            StatusButton { label: card.model ? card.model.primaryLabel : ""; primary: true; focused: card.model && card.model.focus === 0; onPressed: card.model.tapPrimary() }
            StatusButton { label: card.model ? card.model.backLabel : ""; focused: card.model && card.model.focus === 1; onPressed: card.model.tapBack() }
        }
        TovraText {
            objectName: "status-detail"
            visible: text !== ""
            width: parent.width; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.WordWrap
            text: card.model ? card.model.detail : ""
            color: "#8a84a3"; font.pixelSize: 13
        }
    }

    component StatusButton: Rectangle {
        property string label
        property bool focused: false
        property bool primary: false
        signal pressed()
        width: Math.max(200, l.implicitWidth + 40); height: 52; radius: 10
        color: primary ? Theme.accent : "#33ffffff"
        border.color: focused ? "white" : "transparent"; border.width: 3
        Accessible.role: Accessible.Button
        Accessible.name: label
        TovraText { id: l; anchors.centerIn: parent; text: parent.label; color: parent.primary ? "black" : "white"; font.pixelSize: 18; font.bold: true }
        MouseArea { anchors.fill: parent; onClicked: parent.pressed() }
    }
}
