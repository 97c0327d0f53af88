import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/settings/qml"

// The pairing dialog (QuickPairScreen decides): title, then the shown code with its countdown
// and buttons, or the entered code with the keypad (TV) or a text field and Connect.
GradientBackground {
    id: screen
    required property QtObject viewModel
    readonly property QtObject vm: viewModel
    Accessible.role: Accessible.Dialog
    Accessible.name: vm.texts.title

    SettingsStage {
        anchors.fill: parent
        Item {
            id: page
            anchors.fill: parent
            readonly property bool wide: width >= 900 && screen.vm.tv && !screen.vm.showCode

            TovraBackChip {
                objectName: "quickpair-back"
                visible: !screen.vm.tv
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.margins: 20
                size: 44
                model: screen.vm.back
                accessibleName: screen.vm.texts.back
            }

            Flickable {
                anchors.fill: parent
                anchors.topMargin: 24
                contentWidth: width
                contentHeight: body.height + 48
                clip: true
                boundsBehavior: Flickable.StopAtBounds

                Column {
                    id: body
                    y: 24
                    x: (parent.width - width) / 2
                    width: page.wide ? Math.min(page.width - 64, 1100) : Math.min(560, page.width - 48)
                    spacing: 18

                    Row {
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 12
                        TovraIconBadge { icon: "cloud_sync"; tone: "brand"; size: 44 }
                        TovraText {
                            anchors.verticalCenter: parent.verticalCenter
                            role: "title"
                            font.pixelSize: 22
                            maximumLineCount: 1
                            text: screen.vm.texts.title
                        }
                    }

                    Row {
                        width: parent.width
                        spacing: 32
                        Column {
                            id: left
                            width: page.wide ? parent.width - 520 - 32 : parent.width
                            spacing: 16

                            TovraText {
                                visible: screen.vm.showCode
                                width: parent.width
                                role: "body"
                                color: Theme.textSecondary
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.Wrap
                                text: screen.vm.texts.showHint
                            }

                            // The code boxes: always left to right; they swing on a rejected code.
                            Item {
                                width: parent.width
                                height: 76
                                visible: screen.vm.showCode || screen.vm.tv
                                Row {
                                    id: boxes
                                    LayoutMirroring.enabled: false
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    spacing: 10
                                    property real t: 1
                                    transform: Translate { x: 8 * (1 - boxes.t) * Math.sin(6 * Math.PI * boxes.t) }
                                    Repeater {
                                        model: screen.vm.boxes
                                        Rectangle {
                                            required property string modelData
                                            required property int index
                                            objectName: "quickpair-box-" + index
                                            width: 60
                                            height: 72
                                            radius: 12
                                            color: "#1A1424"
                                            border.width: screen.vm.activeBox === index ? 2.5 : 1
                                            border.color: screen.vm.activeBox === index ? Theme.accent : Theme.hairline
                                            Text {
                                                anchors.centerIn: parent
                                                text: modelData
                                                color: Theme.textStrong
                                                font.family: "monospace"
                                                font.pixelSize: 34
                                                font.weight: Font.Bold
                                            }
                                        }
                                    }
                                    NumberAnimation on t {
                                        id: shake
                                        running: false
                                        from: 0
                                        to: 1
                                        duration: 320
                                    }
                                    Connections {
                                        target: screen.vm
                                        property int last: screen.vm.shakeCount
                                        function onChanged() {
                                            if (screen.vm.shakeCount !== last) {
                                                last = screen.vm.shakeCount
                                                if (Motion.full) shake.restart()
                                            }
                                        }
                                    }
                                }
                            }

                            TovraText {
                                objectName: "quickpair-countdown"
                                visible: screen.vm.showCode
                                width: parent.width
                                height: Math.max(implicitHeight, 22)
                                role: "label"
                                horizontalAlignment: Text.AlignHCenter
                                color: screen.vm.expired ? Kit.toneColour("warn", Theme.accent) : Theme.textStrong
                                text: screen.vm.countdownText
                            }
                            TovraText {
                                visible: screen.vm.showCode && screen.vm.waiting
                                width: parent.width
                                role: "caption"
                                horizontalAlignment: Text.AlignHCenter
                                color: Theme.textMuted
                                text: screen.vm.texts.waiting
                            }
                            TovraText {
                                objectName: "quickpair-status"
                                width: parent.width
                                height: Math.max(implicitHeight, screen.vm.showCode ? 0 : (screen.vm.tv ? 44 : 28))
                                visible: text !== ""
                                role: "body"
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.Wrap
                                color: screen.vm.statusTone === "warn" ? Kit.toneColour("warn", Theme.accent)
                                     : screen.vm.statusTone === "danger" ? Kit.toneColour("danger", Theme.accent)
                                     : Theme.textSecondary
                                text: screen.vm.statusText
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }

                            Row {
                                visible: screen.vm.showCode
                                anchors.horizontalCenter: parent.horizontalCenter
                                spacing: 12
                                PairButton { width: 200; button: screen.vm.newCode }
                                PairButton { width: 200; button: screen.vm.done }
                            }

                            Loader {
                                active: !screen.vm.showCode && !screen.vm.tv
                                visible: active
                                width: parent.width
                                sourceComponent: TvSearchField {
                                    objectName: "quickpair-code-field"
                                    LayoutMirroring.enabled: false
                                    field: screen.vm.field
                                }
                            }
                            Item {
                                visible: !screen.vm.showCode && !screen.vm.tv
                                width: parent.width
                                height: 56
                                PairButton {
                                    anchors.right: parent.right
                                    width: 200
                                    button: screen.vm.connect
                                }
                            }
                        }
                        Loader {
                            active: !screen.vm.showCode && screen.vm.tv
                            visible: active
                            width: page.wide ? 520 : left.width
                            sourceComponent: CodeKeypad {
                                model: screen.vm.keypad
                            }
                        }
                    }
                }
            }
        }
    }
}
