import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "HomeV2Paint.js" as Paint

// The generated art of an item without a picture: a gradient chosen by its title, its
// initial large and faint, and a type icon in the top end corner.
Item {
    id: art
    property string initial: ""
    property int hue: 0
    property bool live: false
    property real size: height
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { position: 0; color: Paint.noArt[art.hue % 6][0] }
            GradientStop { position: 1; color: Paint.noArt[art.hue % 6][1] }
        }
    }
    Text {
        objectName: "homeNoArtInitial"
        anchors.centerIn: parent
        visible: art.initial !== ""
        text: art.initial
        font.family: Theme.textFamily
        font.weight: Font.Bold
        font.pixelSize: Math.max(1, 0.62 * art.size)
        color: Qt.rgba(1, 1, 1, 0.13)
    }
    KitIcon {
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 0.08 * art.size
        anchors.rightMargin: 0.08 * art.size
        name: art.live ? "live_tv" : "movie"
        size: Math.max(0.13 * art.size, 14)
        color: Qt.rgba(1, 1, 1, 0.38)
    }
}
