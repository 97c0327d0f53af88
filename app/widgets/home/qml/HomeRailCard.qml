import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// One resume item of the rail (or the see-all card): title, second line, progress.
Rectangle {
    id: card
    property var model: null      // id, title, subtitle, progress, kind, logo; null: see-all
    property int controlId: model ? model.id : 0
    property int focusId: 0
    property real u: 1
    property string seeAllText: ""
    property bool available: true
    signal tapped(int id)
    readonly property bool focused: focusId === controlId
    readonly property bool seeAll: model === null

    objectName: "homeV2.node." + controlId
    radius: 20 * u
    opacity: available ? 1 : 0.45
    color: focused ? "#2A2138" : "#191321"
    border.width: focused ? Math.max(4 * u, 2) : Math.max(1.5 * u, 1)
    border.color: focused ? Qt.lighter(Theme.accent, 1.3) : "#261D33"
    scale: focused && Motion.full ? 1.04 : 1
    Behavior on scale { NumberAnimation { duration: (Motion.level, Motion.d(140)) } }
    Accessible.role: Accessible.Button
    Accessible.name: seeAll ? seeAllText : model.title

    Rectangle {
        id: art
        visible: !card.seeAll
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 18 * card.u
        width: 64 * card.u
        height: width
        radius: 14 * card.u
        color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.25)
        KitIcon {
            anchors.centerIn: parent
            name: !card.model ? "" : card.model.kind === "movie" ? "movie" : card.model.kind === "series" ? "tv" : "live_tv"
            size: Math.max(34 * card.u, 16)
            color: "#F4EFFA"
        }
    }
    Column {
        visible: !card.seeAll
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 18 * card.u
        spacing: 4 * card.u
        TovraText {
            width: parent.width
            text: card.model ? card.model.title : ""
            font.pixelSize: Math.max(26 * card.u, 14)
            font.weight: Font.DemiBold
            color: "#F4EFFA"
            elide: Text.ElideRight
        }
        TovraText {
            width: parent.width
            text: card.model ? card.model.subtitle : ""
            font.pixelSize: Math.max(20 * card.u, 12)
            color: "#B3A9C4"
            elide: Text.ElideRight
        }
        Item { width: 1; height: 6 * card.u }
        HomeProgressBar {
            width: parent.width
            height: Math.max(6 * card.u, 3)
            visible: card.model !== null && card.model.progress >= 0
            fraction: card.model && card.model.progress >= 0 ? card.model.progress : 0
            fill: Theme.accent
        }
    }
    Column {
        visible: card.seeAll
        anchors.centerIn: parent
        spacing: 8 * card.u
        KitIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "arrow_forward"
            mirrorInRtl: true
            size: Math.max(44 * card.u, 20)
            color: card.focused ? "#FFFFFF" : Theme.accent
        }
        TovraText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: card.seeAllText
            font.pixelSize: Math.max(24 * card.u, 14)
            font.weight: Font.DemiBold
            color: "#F4EFFA"
        }
    }
    MouseArea { anchors.fill: parent; onClicked: card.tapped(card.controlId) }
}
