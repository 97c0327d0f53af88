import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The players' top bar: the leading button, the title and the trailing buttons, always laid
// out left to right; only the title follows the language's direction.
Item {
    id: bar
    property var metrics
    property string title
    property bool titleRightToLeft: false
    property string titleKey: ""
    default property alias actions: trailing.data
    property alias leading: lead.data

    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true
    height: metrics ? metrics.topBarHeight + metrics.topPad : 72

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: "#de000000" }
            GradientStop { position: 1; color: "#00000000" }
        }
    }
    Item {
        id: lead
        anchors { left: parent.left; leftMargin: bar.metrics ? bar.metrics.sidePad : 24; top: parent.top; topMargin: bar.metrics ? bar.metrics.topPad : 12 }
        width: childrenRect.width; height: childrenRect.height
    }
    Text {
        objectName: bar.titleKey
        anchors { left: lead.right; leftMargin: 12; right: trailing.left; rightMargin: 12; verticalCenter: lead.verticalCenter }
        text: bar.title
        color: "#f5f3ff"
        font.pixelSize: bar.metrics ? bar.metrics.titleSize : 17
        font.weight: Font.DemiBold
        elide: Text.ElideRight
        maximumLineCount: 1
        horizontalAlignment: bar.titleRightToLeft ? Text.AlignRight : Text.AlignLeft
        style: Text.Raised; styleColor: "#de000000"
    }
    Row {
        id: trailing
        anchors { right: parent.right; rightMargin: bar.metrics ? bar.metrics.sidePad : 24; top: parent.top; topMargin: bar.metrics ? bar.metrics.topPad : 12 }
        spacing: bar.metrics ? bar.metrics.buttonGap : 10
    }
}
