import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The staged loading body (SectionLoadingBodyModel decides): spinner, status line, optional
// bar, step pills, the elapsed clock with its hint, and fixed extra lines.
Item {
    id: root
    required property QtObject body
    // Type size of the status line; the other texts follow it.
    property real textSize: 16

    implicitWidth: 420
    implicitHeight: column.implicitHeight
    layer.enabled: true

    Column {
        id: column
        width: parent.width
        spacing: Math.round(root.textSize * 0.9)

        LoadingSpinner {
            anchors.horizontalCenter: parent.horizontalCenter
            size: Math.max(36, root.textSize * 2.2)
        }
        Text {
            objectName: "panel-line"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.family: Theme.textFamily
            font.weight: 600
            font.pixelSize: root.textSize
            color: "#FFFFFF"
            text: root.body ? root.body.line : ""
        }
        Item {
            objectName: "panel-progress"
            visible: root.body !== null && root.body.hasProgress
            width: parent.width
            height: 5
            Rectangle {
                anchors.fill: parent
                anchors.leftMargin: 48
                anchors.rightMargin: 48
                radius: 4
                color: "#352A45"
                Rectangle {
                    anchors.left: parent.left
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    width: parent.width * (root.body ? root.body.progress : 0)
                    radius: 4
                    color: Theme.accent
                }
            }
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            Repeater {
                model: root.body ? root.body.stepCount : 0
                delegate: Rectangle {
                    required property int index
                    objectName: "panel-step-" + index
                    readonly property int active: root.body ? root.body.activeStep : -1
                    width: index === active ? 18 : 8
                    height: 8
                    radius: 4
                    color: index === active ? "#A855F7" : (active >= 0 && index < active ? "#D2CADF" : "#352A45")
                }
            }
        }
        Text {
            objectName: "panel-elapsed"
            anchors.horizontalCenter: parent.horizontalCenter
            font.family: Theme.textFamily
            font.pixelSize: root.textSize * 0.85
            color: "#B3A9C4"
            text: root.body ? root.body.elapsedText : ""
        }
        Text {
            objectName: "panel-hint"
            visible: text !== ""
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.family: Theme.textFamily
            font.pixelSize: root.textSize * 0.85
            color: "#D2CADF"
            text: root.body ? root.body.hint : ""
        }
        Repeater {
            model: root.body ? root.body.extraLines : []
            delegate: Text {
                required property string modelData
                required property int index
                objectName: "panel-extra-" + index
                width: column.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.family: Theme.textFamily
                font.pixelSize: root.textSize * 0.8
                color: "#B3A9C4"
                text: modelData
            }
        }
    }
}
