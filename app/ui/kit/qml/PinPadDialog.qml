import QtQuick
import Ombrix.Kit

// The parental PIN pad (PinPadModel decides everything): a lock icon, the title, the reason,
// the message line, four dots and a 3 × 4 keypad, over a dark barrier. Dots and keypad read
// left to right in every language.
Item {
    id: root
    required property QtObject viewModel
    readonly property QtObject pad: viewModel
    property real shakeValue: 0

    Rectangle {
        anchors.fill: parent
        color: "#CC000000"
    }

    Connections {
        target: root.pad
        function onShakeRequested() {
            if (!Motion.off)
                shakeAnim.restart()
        }
    }
    NumberAnimation {
        id: shakeAnim
        target: root
        property: "shakeValue"
        from: 0
        to: 1
        duration: 320
        onFinished: root.shakeValue = 0
    }

    Rectangle {
        id: panel
        objectName: "pinPanel"
        anchors.centerIn: parent
        width: 304
        height: column.implicitHeight + 22 + 24
        // Scaled down (never up) when the screen is too small for it.
        scale: Math.min(1, (root.width - 32) / width, (root.height - 32) / height)
        color: "#191321"
        border.color: "#352A45"
        border.width: 1
        radius: 22

        Column {
            id: column
            x: 24
            y: 22
            width: parent.width - 48
            spacing: 0

            KitIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "lock_outline"
                size: 26
                color: Theme.accent
            }
            Item { width: 1; height: 10 }
            Text {
                objectName: "pinTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: root.pad ? root.pad.title : ""
                color: "#F4EFFA"
                font.pixelSize: 18
                font.weight: Font.Bold
                wrapMode: Text.WordWrap
            }
            Item { width: 1; height: 4; visible: root.pad && root.pad.reason !== "" }
            Text {
                width: parent.width
                visible: root.pad && root.pad.reason !== ""
                horizontalAlignment: Text.AlignHCenter
                text: root.pad ? root.pad.reason : ""
                color: "#B3A9C4"
                font.pixelSize: 13
                wrapMode: Text.WordWrap
            }
            Item { width: 1; height: 8 }
            Item {
                width: parent.width
                height: 20
                Text {
                    objectName: "pinMessage"
                    anchors.centerIn: parent
                    text: root.pad ? root.pad.message : ""
                    color: root.pad && root.pad.error !== "none" ? "#FF3B3B" : "#D2CADF"
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }
            }
            Item { width: 1; height: 10 }
            Item {
                width: parent.width
                height: 16
                Row {
                    id: dots
                    LayoutMirroring.enabled: false
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.horizontalCenterOffset: Math.sin(6 * Math.PI * root.shakeValue) * 10 * (1 - root.shakeValue)
                    spacing: 16
                    Repeater {
                        model: 4
                        Rectangle {
                            objectName: "pin-dot-" + index
                            readonly property bool filled: root.pad && index < root.pad.entered
                            readonly property bool failed: root.pad && root.pad.error !== "none"
                            width: 16
                            height: 16
                            radius: 8
                            border.width: 2
                            border.color: failed ? "#FF3B3B" : filled ? Theme.accent : "#978CA8"
                            color: !filled ? "transparent" : failed ? "#FF3B3B" : Theme.accent
                            Behavior on color { ColorAnimation { duration: Motion.d(90) } }
                        }
                    }
                }
            }
            Item { width: 1; height: 20 }
            Grid {
                objectName: "pinKeypad"
                LayoutMirroring.enabled: false
                anchors.horizontalCenter: parent.horizontalCenter
                columns: 3
                rowSpacing: 12
                columnSpacing: 12
                Repeater {
                    model: root.pad ? root.pad.keys : []
                    Rectangle {
                        objectName: "pin-key-" + modelData.id
                        width: 76
                        height: 58
                        radius: 14
                        opacity: modelData.enabled ? 1 : 0.35
                        color: modelData.focused ? "#2C2239" : "#221A2E"
                        border.width: modelData.focused ? 3 : 1
                        border.color: modelData.focused ? "#FFFFFF" : "#261D33"
                        Behavior on color { ColorAnimation { duration: Motion.d(100) } }
                        Text {
                            anchors.centerIn: parent
                            visible: modelData.id.length === 1
                            text: modelData.id
                            color: "#FFFFFF"
                            font.pixelSize: 24
                            font.weight: Font.Bold
                        }
                        KitIcon {
                            anchors.centerIn: parent
                            visible: modelData.id.length > 1
                            name: modelData.id === "back" ? "backspace" : "close"
                            size: 24
                            color: "#FFFFFF"
                        }
                        TapHandler { onTapped: root.pad.tapKey(modelData.id) }
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.label
                    }
                }
            }
        }
    }
}
