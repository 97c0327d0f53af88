import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "HomeV2Paint.js" as Paint

// A section tile of the TV home drawn from the shared tile plan (insets, icon, sizes, the
// subtitle's lines and scales, the badge that fits), so all four tiles line up.
Item {
    id: tile
    required property var model     // id, title, icon, state, unavailable, available
    required property var plan      // the view model's tileLayout
    required property int index
    property int focusId: 0
    property real u: 1
    property color accent: Theme.accent
    signal tapped(int id)
    readonly property var fit: plan.tiles[index]
    readonly property bool focused: focusId === model.id
    readonly property bool dimmed: model.unavailable === true
    readonly property bool lit: focused && !dimmed
    readonly property int dur: (Motion.level, Motion.d(140))

    objectName: "homeV2.node." + model.id
    scale: lit ? 1.03 : 1
    Behavior on scale { NumberAnimation { duration: tile.dur } }
    Accessible.role: Accessible.Button
    Accessible.name: model.title

    Rectangle {
        visible: tile.lit
        anchors.fill: parent
        anchors.margins: -Math.max(2.5, 3.5 * tile.u)
        radius: 16 * tile.u + Math.max(2.5, 3.5 * tile.u)
        color: Paint.alpha(tile.accent, 0.3)
    }
    Rectangle {
        id: box
        anchors.fill: parent
        radius: 16 * tile.u
        clip: true
        gradient: Gradient {
            GradientStop { position: 0; color: tile.lit ? Paint.warm(tile.accent, 0.34, 0.155) : "#221A2E" }
            GradientStop { position: 0.5; color: tile.lit ? Paint.warm(tile.accent, 0.45, 0.085) : "#191321" }
            GradientStop { position: 1; color: tile.lit ? Paint.warm(tile.accent, 0.45, 0.1) : "#0B0812" }
        }
        border.width: tile.focused ? Math.max(2.3 * tile.u, 2) : 1.2 * tile.u
        border.color: tile.focused ? (tile.dimmed ? Qt.rgba(1, 1, 1, 0.35) : Paint.ring(tile.accent)) : Qt.rgba(1, 1, 1, 0.11)

        Rectangle {
            visible: !tile.focused
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 16 * tile.u
            anchors.rightMargin: 16 * tile.u
            height: 1.2 * tile.u
            color: Qt.rgba(1, 1, 1, 0.12)
        }
        Row {
            anchors.fill: parent
            anchors.leftMargin: tile.plan.startInset
            anchors.rightMargin: tile.plan.endInset
            spacing: tile.plan.iconGap
            KitIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: tile.model.icon
                size: tile.plan.iconSize
                color: tile.dimmed ? Qt.rgba(1, 1, 1, 0.35) : tile.lit ? Paint.peach(tile.accent) : "#FFFFFF"
            }
            Column {
                id: texts
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - tile.plan.iconSize - tile.plan.iconGap
                spacing: 11 * tile.u
                Row {
                    spacing: tile.plan.badgeGap
                    width: parent.width
                    TovraText {
                        id: titleText
                        width: Math.min(implicitWidth, texts.width - (badge.visible ? badge.width + tile.plan.badgeGap : 0))
                        text: tile.model.title
                        font.family: Theme.textFamily
                        font.weight: Font.DemiBold
                        font.pixelSize: tile.plan.titleSize
                        heightFactor: 1.2
                        color: tile.dimmed ? Qt.rgba(1, 1, 1, 0.55) : "#FFFFFF"
                        elide: Text.ElideRight
                    }
                    Rectangle {
                        id: badge
                        objectName: "homeV2.count." + tile.model.id
                        readonly property real size: tile.plan.badgeSize
                        visible: tile.fit.badge !== undefined && tile.fit.badge !== null
                        anchors.verticalCenter: titleText.verticalCenter
                        width: badgeText.implicitWidth + 2 * tile.plan.badgePad
                        height: size * 1.2 + 0.24 * size
                        radius: size
                        color: Qt.rgba(1, 1, 1, tile.lit ? 0.12 : 0.08)
                        Text {
                            id: badgeText
                            anchors.centerIn: parent
                            text: badge.visible ? tile.fit.badge : ""
                            font.family: Theme.textFamily
                            font.weight: Font.Medium
                            font.pixelSize: badge.size
                            color: tile.dimmed ? Qt.rgba(0xD2 / 255, 0xCA / 255, 0xDF / 255, 0.45) : "#D2CADF"
                            LayoutMirroring.enabled: false
                        }
                    }
                }
                // The subtitle block: the planned lines, padded to the plan's line count.
                Column {
                    width: parent.width
                    Accessible.name: tile.model.subtitle
                    Repeater {
                        model: tile.fit.wrap ? 1 : tile.plan.subLines
                        TovraText {
                            required property int index
                            readonly property real lineScale: tile.fit.wrap || index >= tile.fit.scales.length ? 1 : tile.fit.scales[index]
                            width: texts.width
                            height: tile.fit.wrap ? implicitHeight : Math.round(tile.plan.subSize * 1.2)
                            text: tile.fit.wrap ? tile.fit.lines[0] : (index < tile.fit.lines.length ? tile.fit.lines[index] : " ")
                            font.family: Theme.textFamily
                            font.pixelSize: Math.max(1, tile.plan.subSize * lineScale)
                            verticalAlignment: Text.AlignVCenter
                            wrapMode: tile.fit.wrap ? Text.WordWrap : Text.NoWrap
                            maximumLineCount: tile.fit.wrap ? 2 : 1
                            fontSizeMode: tile.fit.wrap ? Text.FixedSize : Text.HorizontalFit
                            minimumPixelSize: 8
                            elide: Text.ElideRight
                            color: tile.dimmed ? Qt.rgba(0xD2 / 255, 0xCA / 255, 0xDF / 255, 0.45) : "#D2CADF"
                        }
                    }
                }
            }
        }
        // The loading line along the bottom edge; its sweep runs only while it shows.
        Rectangle {
            id: loadingLine
            visible: tile.model.state === 1 && !tile.dimmed
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            height: Math.min(4, Math.max(2, 3 * tile.u))
            color: Motion.full ? "transparent" : Paint.alpha(tile.accent, 0.55)
            clip: true
            Rectangle {
                visible: Motion.full
                width: parent.width * 0.3
                height: parent.height
                color: tile.accent
                NumberAnimation on x {
                    from: -box.width * 0.3
                    to: box.width
                    duration: 1400
                    loops: Animation.Infinite
                    running: Motion.full && loadingLine.visible
                }
            }
        }
    }
    MouseArea { anchors.fill: parent; onClicked: tile.tapped(tile.model.id) }
}
