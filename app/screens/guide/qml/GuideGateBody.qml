import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// What the guide shows until it is ready: a ring or an icon, the message, the size hint and
// the button; while an update runs, its stages with the current line and hints.
Item {
    id: gate
    required property QtObject vm
    property bool rtl: false
    readonly property var b: vm.gateBody
    LayoutMirroring.enabled: rtl
    LayoutMirroring.childrenInherit: true

    Column {
        anchors.centerIn: parent
        width: Math.min(gate.b.staged ? 620 : 560, gate.width - 48)
        spacing: 16
        visible: !gate.b.staged

        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 40
            height: 40
            Rectangle {
                id: gateRing
                anchors.fill: parent
                visible: gate.b.ring === true
                radius: 20
                color: "transparent"
                border.width: 3
                border.color: Theme.accent
                opacity: 0.85
                RotationAnimator on rotation { from: 0; to: 360; duration: 1200; loops: Animation.Infinite; running: gateRing.visible && Motion.full }
                Rectangle { width: 10; height: 10; radius: 5; color: "#0B0812"; x: 15; y: -4 }
            }
            KitIcon { anchors.centerIn: parent; visible: gate.b.ring !== true; name: gate.b.icon || ""; size: 40; color: "#8E84A0" }
        }
        TovraText {
            objectName: "guideGateMessage"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.pixelSize: 18
            color: "#E6E0EE"
            text: gate.b.message || ""
        }
        TovraText {
            objectName: "guide-size-hint"
            width: parent.width
            visible: text !== ""
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 14
            color: "#8E84A0"
            text: gate.b.sizeHint || ""
        }
        Rectangle {
            objectName: "guideGateButton"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: (gate.b.button || "") !== ""
            width: 320
            height: 48
            radius: 24
            color: Theme.accent
            border.width: gate.vm.zone === "gate" ? 3 : 0
            border.color: "#FFFFFF"
            TovraText { anchors.centerIn: parent; font.pixelSize: 16; font.bold: true; color: "#120B1C"; text: gate.b.button || "" }
            TapHandler { onTapped: gate.vm.retry() }
        }
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(620, gate.width - 48)
        spacing: 14
        visible: gate.b.staged === true
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10
            Repeater {
                model: gate.b.steps || []
                delegate: Rectangle {
                    required property var modelData
                    required property int index
                    readonly property int current: (gate.b.steps || []).indexOf(gate.b.stage)
                    width: 120
                    height: 6
                    radius: 3
                    color: index <= current ? Theme.accent : "#2A2238"
                }
            }
        }
        TovraText {
            objectName: "guideStagedLine"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.pixelSize: 18
            color: "#E6E0EE"
            text: gate.b.line || ""
        }
        TovraText {
            width: parent.width
            visible: text !== ""
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 14
            color: "#E0A030"
            text: gate.b.hint || ""
        }
        Repeater {
            model: gate.b.extra || []
            delegate: TovraText {
                required property var modelData
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                font.pixelSize: 14
                color: "#8E84A0"
                text: modelData
            }
        }
    }
}
