import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/phone_browser/qml"

// One My Library tile: a poster (movies, series) or a logo tile (live, radio), the heart or
// the unavailable marks, the focus ring. Taps and long presses go back to the screen.
Item {
    id: tile
    property var data_: ({})
    property var m: ({})
    property bool focused: false
    signal tapped()
    signal held()

    readonly property bool poster: data_.poster === true
    readonly property bool phone: m.phone === true
    readonly property bool unavailable: data_.unavailable === true
    Accessible.role: Accessible.Button
    Accessible.name: data_.label || ""

    // ---- phone: the poster with its text below, or a logo row ----
    Column {
        visible: tile.phone && tile.poster
        anchors.fill: parent
        spacing: 6
        TovraFocusFrame {
            width: parent.width
            height: tile.m.posterHeight || 0
            focused: tile.focused
            radius: 12
            ringWidth: tile.m.ringWidth || 2
            glow: true
            Rectangle {
                anchors.fill: parent
                radius: 12
                clip: true
                color: Theme.card
                LibraryArt { anchors.fill: parent; tile: tile.data_; cover: true; decodeWidth: 342; letterSize: 40 }
                Rectangle { anchors.fill: parent; visible: tile.unavailable; color: "#99080A0F" }
                PhoneGlyphDisc {
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 6
                    unavailable: tile.unavailable
                }
            }
        }
        TovraText {
            objectName: "library-phone-title"
            width: parent.width
            role: "label"
            font.pixelSize: tile.m.posterTitleSize || 12.5
            font.weight: Font.DemiBold
            heightFactor: 1.2
            color: "white"
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            text: tile.data_.phoneTitle || ""
        }
        TovraText {
            objectName: "library-unavailable-caption"
            visible: tile.unavailable
            width: parent.width
            role: "label"
            font.pixelSize: 11
            font.weight: Font.Bold
            color: "#E2B93B"
            elide: Text.ElideRight
            text: tile.data_.badge || ""
        }
        PhoneCaption {
            visible: !tile.unavailable && !empty
            width: parent.width
            fontSize: tile.m.posterMetaSize || 11.5
            first: tile.data_.captionFirst || ""
            tag: tile.data_.captionTag || ""
        }
    }
    TovraFocusFrame {
        visible: tile.phone && !tile.poster
        anchors.fill: parent
        focused: tile.focused
        radius: 16
        ringWidth: tile.m.ringWidth || 2
        glow: true
        Rectangle {
            anchors.fill: parent
            radius: 16
            color: "#0FFFFFFF"
            Row {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                Item {
                    width: 48; height: 48
                    anchors.verticalCenter: parent.verticalCenter
                    PhoneLogo {
                        size: 48
                        source: tile.data_.art || ""
                        initial: tile.data_.initial || "?"
                    }
                    Rectangle { anchors.fill: parent; radius: 10; visible: tile.unavailable; color: "#99080A0F" }
                }
                Column {
                    width: parent.width - 48 - 12 - (quality.visible ? quality.width + 12 : 0) - 12 - 16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    TovraText {
                        objectName: "library-phone-title"
                        width: parent.width
                        role: "label"
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        heightFactor: 1.2
                        color: "white"
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        text: tile.data_.phoneTitle || ""
                    }
                    TovraText {
                        objectName: tile.unavailable ? "library-unavailable-caption" : ""
                        visible: text !== ""
                        width: parent.width
                        role: "label"
                        font.pixelSize: tile.unavailable ? 11 : 12
                        font.weight: tile.unavailable ? Font.Bold : Font.Normal
                        heightFactor: tile.unavailable ? 0 : 1.2
                        color: tile.unavailable ? "#E2B93B" : Theme.textMuted
                        elide: Text.ElideRight
                        text: tile.unavailable ? (tile.data_.badge || "") : (tile.data_.category || "")
                    }
                }
                PhoneQualityBadge {
                    id: quality
                    visible: text !== ""
                    anchors.verticalCenter: parent.verticalCenter
                    text: tile.data_.quality || ""
                }
                KitIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    size: 16
                    name: tile.unavailable ? "link_off" : "favorite"
                    color: tile.unavailable ? "#E2B93B" : "#FF3B3B"
                }
            }
        }
    }

    TovraFocusFrame {
        visible: !tile.phone
        anchors.fill: parent
        focused: tile.focused
        radius: 12
        ringWidth: tile.m.ringWidth || 2
        lift: tile.m.focusLift || 0
        focusedScale: tile.m.focusScale || 1
        glow: true

        Rectangle {
            anchors.fill: parent
            radius: 12
            clip: true
            color: Theme.card
            gradient: tile.poster ? null : logoGradient
            Gradient {
                id: logoGradient
                orientation: Gradient.Vertical
                GradientStop { position: 0; color: Qt.lighter(Theme.card, 1.3) }
                GradientStop { position: 1; color: Qt.darker(Theme.card, 1.25) }
            }

            // ---- poster ----
            Item {
                anchors.fill: parent
                visible: tile.poster && !tile.phone
                LibraryArt {
                    anchors.fill: parent
                    tile: tile.data_
                    cover: true
                    decodeWidth: 400
                    letterSize: 52
                }
                Rectangle {
                    anchors.fill: parent
                    gradient: Gradient {
                        GradientStop { position: 0.5; color: "#00000000" }
                        GradientStop { position: 1.0; color: "#E6000000" }
                    }
                }
                Rectangle { anchors.fill: parent; visible: tile.unavailable; color: "#99080A0F" }
                Column {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: 10
                    spacing: 2
                    TovraText {
                        objectName: "library-unavailable-caption"
                        visible: tile.unavailable
                        width: parent.width
                        role: "label"
                        font.pixelSize: 11
                        font.weight: Font.Bold
                        color: "#E2B93B"
                        elide: Text.ElideRight
                        text: tile.data_.badge || ""
                    }
                    TovraText {
                        width: parent.width
                        role: "label"
                        font.pixelSize: tile.m.nameSize || 13.5
                        font.weight: Font.Bold
                        color: "white"
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        text: tile.data_.name || ""
                    }
                }
                Rectangle {
                    anchors.left: parent.left
                    anchors.top: parent.top
                    anchors.margins: 8
                    width: 23; height: 23; radius: 12
                    color: "#99000000"
                    KitIcon {
                        anchors.centerIn: parent
                        size: 13
                        color: "white"
                        name: tile.data_.series ? "video_library" : "movie"
                    }
                }
            }

            // ---- logo ----
            Column {
                anchors.fill: parent
                visible: !tile.poster && !tile.phone
                readonly property real b: 0.16 * tile.width
                Item {
                    width: parent.width
                    height: parent.height - nameBlock.height
                    LibraryArt {
                        anchors.fill: parent
                        anchors.leftMargin: parent.parent.b
                        anchors.rightMargin: parent.parent.b
                        anchors.topMargin: 0.8 * parent.parent.b
                        anchors.bottomMargin: 4
                        tile: tile.data_
                        cover: false
                        badge: true
                        decodeWidth: 192
                        letterSize: 0.46 * 2.2 * parent.parent.b
                    }
                    Rectangle { anchors.fill: parent; visible: tile.unavailable; color: "#99080A0F" }
                }
                Column {
                    id: nameBlock
                    width: parent.width
                    bottomPadding: 9
                    leftPadding: 8
                    rightPadding: 8
                    spacing: 2
                    TovraText {
                        visible: tile.unavailable
                        width: parent.width - 16
                        horizontalAlignment: Text.AlignHCenter
                        role: "label"
                        font.pixelSize: 11
                        font.weight: Font.Bold
                        color: "#E2B93B"
                        elide: Text.ElideRight
                        text: tile.data_.badge || ""
                    }
                    TovraText {
                        width: parent.width - 16
                        horizontalAlignment: Text.AlignHCenter
                        role: "label"
                        font.pixelSize: tile.m.logoNameSize || 13
                        font.weight: Font.DemiBold
                        color: "white"
                        elide: Text.ElideRight
                        text: tile.data_.name || ""
                    }
                }
            }

            KitIcon {
                visible: !tile.phone
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 8
                size: 16
                name: tile.unavailable ? "link_off" : "favorite"
                color: tile.unavailable ? "#E2B93B" : "#FF3B3B"
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: (mouse) => mouse.button === Qt.RightButton ? tile.held() : tile.tapped()
        onPressAndHold: tile.held()
    }
}
