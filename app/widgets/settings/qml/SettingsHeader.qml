import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// A settings page header: the back chip, the title on one line and the status cluster (clock,
// no status chip) at the end, hidden on narrow windows.
Item {
    id: root
    property QtObject backModel: null
    property string title
    property string backLabel
    property QtObject appStatus: null
    height: 44

    TovraBackChip {
        id: back
        objectName: "header-back"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        size: 44
        model: root.backModel
        accessibleName: root.backLabel
    }
    TovraText {
        anchors.left: back.right
        anchors.leftMargin: 14
        anchors.right: cluster.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        role: "displayMedium"
        font.pixelSize: 24
        text: root.title
        maximumLineCount: 1
        elide: Text.ElideRight
    }
    AppStatusCluster {
        id: cluster
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        showStatus: false
        status: root.appStatus
    }
}
