import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "HomeV2Paint.js" as Paint

// A continue-watching card of the classic rail (164 wide: 16:9 art, title, caption), or the
// "See all" tile after the last one.
Item {
    id: card
    property var item: null          // a rail item; null: the see-all tile
    property string caption: ""
    property string seeAllLabel: ""
    property int controlId: -1
    property bool focused: false
    property color accent: Theme.accent
    property bool released: false
    signal tapped(int id)
    readonly property bool seeAll: item === null
    readonly property bool live: item !== null && item.kind === "live"

    objectName: "homeV2.node." + controlId
    width: seeAll ? 116 : 164
    height: 138
    Accessible.role: Accessible.Button
    Accessible.name: seeAll ? seeAllLabel : item.title

    Connections {
        target: Qt.application
        function onAboutToQuit() { card.released = true }
    }

    Rectangle {
        id: art
        width: parent.width
        height: 92.25
        radius: 14
        clip: true
        color: "#191321"
        gradient: card.seeAll ? seeAllFill : null
        Gradient {
            id: seeAllFill
            orientation: Gradient.Vertical
            GradientStop { position: 0; color: "#241B31" }
            GradientStop { position: 1; color: "#120D19" }
        }
        border.width: card.focused ? 2 : 1
        border.color: card.focused ? card.accent : Qt.rgba(1, 1, 1, 0.07)
        KitIcon {
            // The focused card's play circle takes its place.
            visible: !card.seeAll && !card.focused && (card.item.art === "" || picture.status === Image.Error)
            anchors.centerIn: parent
            name: card.item !== null && card.item.art === "" ? "play_circle" : "live_tv"
            size: 34
            color: Qt.rgba(1, 1, 1, 0.6)
        }
        Image {
            id: picture
            anchors.fill: parent
            anchors.margins: 2
            visible: status === Image.Ready
            source: !card.seeAll && !card.released ? card.item.art : ""
            sourceSize.width: card.seeAll ? 0 : card.item.decodeWidth
            asynchronous: true
            fillMode: card.live ? Image.PreserveAspectFit : Image.PreserveAspectCrop
        }
        Rectangle {
            visible: !card.seeAll
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.height / 2
            gradient: Gradient {
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.55) }
            }
        }
        Rectangle {
            visible: card.focused || card.seeAll
            anchors.centerIn: parent
            width: card.seeAll ? 40 : 42
            height: width
            radius: width / 2
            color: card.seeAll && !card.focused ? Qt.rgba(1, 1, 1, 0.06) : card.accent
            KitIcon {
                anchors.centerIn: parent
                name: card.seeAll ? "arrow_forward" : "play_arrow"
                mirrorInRtl: card.seeAll
                size: 24
                color: card.focused ? "#12091F" : "#B3A9C4"
            }
        }
        HomeProgressBar {
            visible: !card.seeAll && card.item.progress > 0
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 4
            radius: 0
            color: Qt.rgba(1, 1, 1, 0.2)
            fraction: card.seeAll ? 0 : Math.max(0, card.item.progress)
            fill: card.accent
        }
    }
    Column {
        anchors.top: art.bottom
        anchors.topMargin: 8
        width: parent.width
        spacing: 2
        TovraText {
            width: parent.width
            text: card.seeAll ? card.seeAllLabel : card.item.title
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: card.focused ? "#FFFFFF" : (card.seeAll ? "#B3A9C4" : "#D2CADF")
            elide: Text.ElideRight
        }
        TovraText {
            visible: !card.seeAll
            width: parent.width
            text: card.caption
            font.pixelSize: 11
            color: "#B3A9C4"
            elide: Text.ElideRight
        }
    }
    MouseArea { anchors.fill: parent; onClicked: card.tapped(card.controlId) }
}
