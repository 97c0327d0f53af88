import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/browser/qml"
import "qrc:/widgets/browser/qml/BrowserColors.js" as C

// The category panel (210 wide): its search field over the category list.
Rectangle {
    id: panel
    required property QtObject vm
    property bool marked: false
    color: marked ? Qt.rgba(0.545, 0.361, 0.965, 0.03) : C.panel

    Rectangle {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 3
        color: C.accent
        visible: panel.marked
    }
    TvSearchField {
        id: search
        objectName: "catSearchField"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 10
        field: panel.vm?.catSearch ?? null
    }
    Item {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: search.bottom
        anchors.bottom: parent.bottom
        anchors.topMargin: 8
        onHeightChanged: panel.vm?.setViewports(height, -1)

        Column {
            anchors.centerIn: parent
            width: parent.width - 24
            visible: list.count === 0
            spacing: 8
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: panel.vm?.catEmpty.text || ""
                color: C.dim
                font.pixelSize: 12
            }
            Text {
                width: parent.width
                visible: text !== ""
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: panel.vm?.catEmpty.suggestion || ""
                color: C.dim
                font.pixelSize: 11
            }
        }
        ListView {
            id: list
            objectName: "categoryList"
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            clip: true
            model: panel.vm?.categories
            cacheBuffer: 1200
            boundsBehavior: Flickable.StopAtBounds
            contentY: panel.vm?.catOffset ?? 0
            delegate: Item {
                id: row
                required property int index
                required property string label
                required property bool selected
                required property bool cursor
                required property bool locked
                width: ListView.view.width
                height: 45
                CatItem {
                    anchors.fill: parent
                    label: row.label
                    selected: row.selected
                    locked: row.locked
                    focused: row.cursor && panel.vm?.listFocus === "cat"
                }
                TapHandler {
                    onTapped: panel.vm?.tapCategory(row.index)
                    onLongPressed: panel.vm?.longPressCategory(row.index)
                }
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: panel.vm?.longPressCategory(row.index)
                }
            }
        }
    }
}
