import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/browser/qml"
import "qrc:/widgets/browser/qml/BrowserColors.js" as C

// The preview panel's card of the focused live or radio item (logo, name, category,
// programme, favourite).
Rectangle {
    id: card
    required property QtObject vm
    property bool marked: false
    readonly property var f: vm?.focused ?? ({})
    color: C.panel
    Rectangle {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 3
        color: C.accent
        visible: card.marked
    }
    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 20
        spacing: 10
        visible: card.f.name !== undefined
        ChLogo {
            size: 72
            source: card.f.logo || ""
            initial: card.f.initial || "?"
        }
        Text {
            width: parent.width
            text: card.f.name || ""
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            color: "#FFFFFF"
            font.pixelSize: 17
            font.bold: true
        }
        Row {
            spacing: 6
            QualityBadge { text: card.f.badge || "" }
            Text { text: card.f.category || ""; color: C.muted; font.pixelSize: 12 }
        }
        Text {
            width: parent.width
            visible: text !== ""
            text: card.f.programme || ""
            wrapMode: Text.Wrap
            color: C.light
            font.pixelSize: 12
        }
        FavToggle {
            favorite: card.f.favorite === true
            focused: card.marked
            onToggled: card.vm?.tapFavorite()
        }
    }
}
