import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "BrowserColors.js" as C

// A movie or series poster: the picture (or a lettered gradient), a dark gradient with the
// title, quality badge and year, and the heart of a favourite movie.
TovraFocusable {
    id: cell
    property string title: ""
    property string initial: "?"
    property string poster: ""
    property string badge: ""
    property string year: ""
    property bool favorite: false
    property int memWidth: 400
    property bool fade: true
    radius: 12
    focusedScale: 1.07

    Rectangle {
        id: fallback
        anchors.fill: parent
        visible: cell.poster === "" || image.status === Image.Error
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { position: 0.0; color: "#3B2A5C" }
            GradientStop { position: 0.55; color: C.raised }
            GradientStop { position: 1.0; color: C.card }
        }
        Text {
            anchors.centerIn: parent
            text: cell.initial
            color: C.dim
            font.pixelSize: 52
            font.weight: Font.ExtraBold
        }
        KitIcon {
            // A favourite's heart takes this corner.
            visible: !cell.favorite
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 8
            name: "movie"
            size: 18
            color: C.dim
        }
    }
    Rectangle {
        anchors.fill: parent
        visible: cell.poster !== "" && image.status === Image.Loading
        color: C.raised
    }
    Image {
        id: image
        anchors.fill: parent
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        source: cell.poster
        sourceSize.width: cell.memWidth
        opacity: status === Image.Ready ? 1 : 0
        Behavior on opacity { enabled: cell.fade; NumberAnimation { duration: 150 } }
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: parent.height / 2
        gradient: Gradient {
            GradientStop { position: 0.0; color: "transparent" }
            GradientStop { position: 1.0; color: Qt.rgba(0, 0, 0, 0.9) }
        }
    }
    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 8
        spacing: 4
        Text {
            width: parent.width
            text: cell.title
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            color: "#FFFFFF"
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
        Row {
            spacing: 6
            QualityBadge { text: cell.badge }
            Text {
                visible: cell.year !== ""
                text: cell.year
                color: C.light
                font.pixelSize: 10
                font.weight: Font.Medium
            }
        }
    }
    KitIcon {
        visible: cell.favorite
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 6
        name: "favorite"
        size: 18
        color: C.favBright
    }
}
