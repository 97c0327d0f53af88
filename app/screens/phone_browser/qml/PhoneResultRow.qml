import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/phone_browser/qml"

// One master-search result: thumbnail, title, year · qualifier · category; the folder
// button at the end goes to the hit's category.
Item {
    id: result
    property var row: ({})
    property var group: null
    property string tapKey: ""
    property string goToLabel: ""
    signal opened()
    signal goTo()

    PhoneTapArea {
        id: touch
        anchors.left: parent.left
        anchors.right: folder.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.topMargin: 4
        anchors.bottomMargin: 4
        radius: 14
        key: result.tapKey
        group: result.group
        onTapped: result.opened()
        Rectangle {
            anchors.fill: parent
            radius: 14
            color: touch.focused ? Qt.rgba(1, 1, 1, 0.07) : "transparent"
        }
        PhoneThumb {
            id: thumb
            anchors.left: parent.left
            anchors.leftMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            width: 52
            height: 78
            data_: result.row
        }
        Column {
            anchors.left: thumb.right
            anchors.leftMargin: 12
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            TovraText {
                objectName: "phoneResultTitle"
                width: parent.width
                role: "body"
                text: result.row.title || ""
                font.pixelSize: 14
                font.weight: Font.Bold
                // Arabic letters reach below the Latin font's fixed line: natural lines there.
                heightFactor: /[\u0600-\u06FF\u0750-\u077F]/.test(text) ? 0 : 1.2
                color: "#FFFFFF"
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            TovraText {
                width: parent.width
                visible: text !== ""
                role: "body"
                text: result.row.caption || ""
                font.pixelSize: 12
                color: "#B3A9C4"
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
    }
    PhoneTapArea {
        id: folder
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 48
        height: 48
        radius: 24
        key: result.tapKey + ".category"
        group: result.group
        label: result.goToLabel
        onTapped: result.goTo()
        KitIcon { anchors.centerIn: parent; name: "folder_open"; size: 22; color: folder.focused ? "#FFFFFF" : "#B3A9C4" }
    }
}
