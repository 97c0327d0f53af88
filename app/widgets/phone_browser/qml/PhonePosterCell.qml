import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/home/qml"
import Ombrix.PhoneBrowser

// A movie or series poster (2:3) with up to two title lines and the caption below; the
// resume bar over the poster when `progress` is given (a number), and (`heart`) the
// favourite heart in a dark circle at the poster's top end corner, its own touch target.
// `cell` is phone_cells::posterCellData.
Item {
    id: poster
    property var cell: ({})
    property var progress: undefined
    property real titleSize: 12.5
    property real captionSize: 11.5
    property var group: null
    property string tapKey: ""
    property bool longPressEnabled: false
    property bool heart: false
    property bool favourite: false
    property string heartLabel: ""
    property string heartKey: ""
    signal tapped()
    signal longPressed()
    signal heartTapped()

    PhoneTapArea {
        id: touch
        objectName: "posterTouch"
        anchors.fill: parent
        key: poster.tapKey
        group: poster.group
        radius: 14
        longPressEnabled: poster.longPressEnabled
        onTapped: poster.tapped()
        onLongPressed: poster.longPressed()

        Column {
            anchors.fill: parent
            spacing: 0
            Rectangle {
                id: art
                width: parent.width
                height: width * 1.5
                radius: 12
                color: Qt.rgba(1, 1, 1, 0.05)
                clip: true
                readonly property bool fallback: ((poster.cell || {}).art || "") === "" || image.status === Image.Error
                Rectangle {
                    anchors.fill: parent
                    visible: art.fallback
                    radius: 12
                    gradient: Gradient {
                        orientation: Gradient.Vertical
                        GradientStop { position: 0; color: "#2C2239" }
                        GradientStop { position: 0.5; color: "#221A2E" }
                        GradientStop { position: 1; color: "#191321" }
                    }
                    TovraText {
                        anchors.centerIn: parent
                        role: "title"
                        text: (poster.cell || {}).initial || "?"
                        font.pixelSize: 40
                        font.weight: Font.ExtraBold
                        color: "#352A45"
                    }
                }
                Image {
                    id: image
                    anchors.fill: parent
                    visible: !art.fallback
                    source: (poster.cell || {}).art || ""
                    asynchronous: true
                    cache: false
                    fillMode: Image.PreserveAspectCrop
                    readonly property var sizes: PhoneRules.imageSizes()
                    sourceSize.width: sizes.posterWidth
                    smooth: sizes.smooth
                    opacity: status === Image.Ready ? 1 : 0
                    Behavior on opacity { enabled: Motion.full && image.sizes.fade; NumberAnimation { duration: 150 } }
                }
                HomeProgressBar {
                    visible: poster.progress !== undefined && poster.progress !== null
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: 6
                    height: 4
                    fraction: Math.max(0, Math.min(1, Number(poster.progress)))
                    fill: Theme.accent
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 12
                    color: touch.focused ? Qt.rgba(1, 1, 1, 0.07) : "transparent"
                }
            }
            Item { width: 1; height: 6 }
            TovraText {
                width: parent.width
                role: "body"
                text: (poster.cell || {}).title || ""
                font.pixelSize: poster.titleSize
                font.weight: Font.DemiBold
                heightFactor: 1.2
                color: "#FFFFFF"
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            PhoneCaption {
                width: parent.width
                first: (poster.cell || {}).captionFirst || ""
                tag: (poster.cell || {}).captionTag || ""
                fontSize: poster.captionSize
            }
        }
    }
    Rectangle {
        objectName: "posterHeart"
        visible: poster.heart
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 2
        anchors.rightMargin: 2
        width: 32
        height: 32
        radius: 16
        color: Qt.rgba(0, 0, 0, 0.45)
        // The heart's touch target is the circle, inside the poster: with its 48 px target
        // it stood above the poster's top, and a key entry that focuses the top-most item
        // of the list landed on it instead of the first poster.
        PhoneHeart {
            anchors.fill: parent
            radius: 16
            visible: poster.heart
            favourite: poster.favourite
            label: poster.heartLabel
            key: poster.heartKey
            group: poster.heart ? poster.group : null
            onTapped: poster.heartTapped()
        }
    }
}
