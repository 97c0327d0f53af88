import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/phone_browser/qml"

// One My Library tile: a poster (movies, series) or a logo tile (live, radio), the heart or
// the unavailable marks, the focus ring. Taps and long presses go back to the screen.
Item {
    id: root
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

    // The tile's one body (phone poster, phone row or the TV card) is the only one built, so
    // a tile starts one image load, not one per hidden variant.
    Loader {
        anchors.fill: parent
        sourceComponent: root.phone ? (root.poster ? phonePoster : phoneRow) : tvCard
    }

    // ---- phone: the poster with its text below, or a logo row ----
    Component {
        id: phonePoster
        Column {
            spacing: 6
            TovraFocusFrame {
                width: parent.width
                height: root.m.posterHeight || 0
                focused: root.focused
                radius: 12
                ringWidth: root.m.ringWidth || 2
                glow: true
                Rectangle {
                    anchors.fill: parent
                    radius: 12
                    clip: true
                    color: Theme.card
                    LibraryArt { anchors.fill: parent; tile: root.data_; cover: true; decodeWidth: 342; letterSize: 40 }
                    Rectangle { anchors.fill: parent; visible: root.unavailable; color: "#99080A0F" }
                    PhoneGlyphDisc {
                        anchors.right: parent.right
                        anchors.top: parent.top
                        anchors.margins: 6
                        unavailable: root.unavailable
                    }
                }
            }
            TovraText {
                objectName: "library-phone-title"
                width: parent.width
                role: "label"
                font.pixelSize: root.m.posterTitleSize || 12.5
                font.weight: Font.DemiBold
                heightFactor: 1.2
                color: "white"
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                text: root.data_.phoneTitle || ""
            }
            TovraText {
                objectName: "library-unavailable-caption"
                visible: root.unavailable
                width: parent.width
                role: "label"
                font.pixelSize: 11
                font.weight: Font.Bold
                color: "#E2B93B"
                elide: Text.ElideRight
                text: root.data_.badge || ""
            }
            PhoneCaption {
                visible: !root.unavailable && !empty
                width: parent.width
                fontSize: root.m.posterMetaSize || 11.5
                first: root.data_.captionFirst || ""
                tag: root.data_.captionTag || ""
            }
        }
    }
    Component {
        id: phoneRow
        TovraFocusFrame {
            focused: root.focused
            radius: 16
            ringWidth: root.m.ringWidth || 2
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
                            source: root.data_.art || ""
                            initial: root.data_.initial || "?"
                        }
                        Rectangle { anchors.fill: parent; radius: 10; visible: root.unavailable; color: "#99080A0F" }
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
                            text: root.data_.phoneTitle || ""
                        }
                        TovraText {
                            objectName: root.unavailable ? "library-unavailable-caption" : ""
                            visible: text !== ""
                            width: parent.width
                            role: "label"
                            font.pixelSize: root.unavailable ? 11 : 12
                            font.weight: root.unavailable ? Font.Bold : Font.Normal
                            heightFactor: root.unavailable ? 0 : 1.2
                            color: root.unavailable ? "#E2B93B" : Theme.textMuted
                            elide: Text.ElideRight
                            text: root.unavailable ? (root.data_.badge || "") : (root.data_.category || "")
                        }
                    }
                    PhoneQualityBadge {
                        id: quality
                        visible: text !== ""
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.data_.quality || ""
                    }
                    KitIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        size: 16
                        name: root.unavailable ? "link_off" : "favorite"
                        color: root.unavailable ? "#E2B93B" : "#FF3B3B"
                    }
                }
            }
        }
    }

    // ---- TV and desktop: the poster or logo card ----
    Component {
        id: tvCard
        TovraFocusFrame {
            focused: root.focused
            radius: 12
            ringWidth: root.m.ringWidth || 2
            lift: root.m.focusLift || 0
            focusedScale: root.m.focusScale || 1
            glow: true

            Rectangle {
                anchors.fill: parent
                radius: 12
                clip: true
                color: Theme.card
                gradient: root.poster ? null : logoGradient
                Gradient {
                    id: logoGradient
                    orientation: Gradient.Vertical
                    GradientStop { position: 0; color: Qt.lighter(Theme.card, 1.3) }
                    GradientStop { position: 1; color: Qt.darker(Theme.card, 1.25) }
                }

                // One of the two bodies, so a tile starts one image load.
                Loader {
                    anchors.fill: parent
                    sourceComponent: root.poster ? tvPoster : tvLogo
                }
                Component {
                    id: tvPoster
                    Item {
                        LibraryArt {
                            anchors.fill: parent
                            tile: root.data_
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
                        Rectangle { anchors.fill: parent; visible: root.unavailable; color: "#99080A0F" }
                        Column {
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            anchors.margins: 10
                            spacing: 2
                            TovraText {
                                objectName: "library-unavailable-caption"
                                visible: root.unavailable
                                width: parent.width
                                role: "label"
                                font.pixelSize: 11
                                font.weight: Font.Bold
                                color: "#E2B93B"
                                elide: Text.ElideRight
                                text: root.data_.badge || ""
                            }
                            TovraText {
                                width: parent.width
                                role: "label"
                                font.pixelSize: root.m.nameSize || 13.5
                                font.weight: Font.Bold
                                color: "white"
                                maximumLineCount: 2
                                wrapMode: Text.Wrap
                                elide: Text.ElideRight
                                text: root.data_.name || ""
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
                                name: root.data_.series ? "video_library" : "movie"
                            }
                        }
                    }
                }
                Component {
                    id: tvLogo
                    Column {
                        readonly property real b: 0.16 * root.width
                        Item {
                            width: parent.width
                            height: parent.height - nameBlock.height
                            LibraryArt {
                                anchors.fill: parent
                                anchors.leftMargin: parent.parent.b
                                anchors.rightMargin: parent.parent.b
                                anchors.topMargin: 0.8 * parent.parent.b
                                anchors.bottomMargin: 4
                                tile: root.data_
                                cover: false
                                badge: true
                                decodeWidth: 192
                                letterSize: 0.46 * 2.2 * parent.parent.b
                            }
                            Rectangle { anchors.fill: parent; visible: root.unavailable; color: "#99080A0F" }
                        }
                        Column {
                            id: nameBlock
                            width: parent.width
                            bottomPadding: 9
                            leftPadding: 8
                            rightPadding: 8
                            spacing: 2
                            TovraText {
                                objectName: "library-unavailable-caption"
                                visible: root.unavailable
                                width: parent.width - 16
                                horizontalAlignment: Text.AlignHCenter
                                role: "label"
                                font.pixelSize: 11
                                font.weight: Font.Bold
                                color: "#E2B93B"
                                elide: Text.ElideRight
                                text: root.data_.badge || ""
                            }
                            TovraText {
                                width: parent.width - 16
                                horizontalAlignment: Text.AlignHCenter
                                role: "label"
                                font.pixelSize: root.m.logoNameSize || 13
                                font.weight: Font.DemiBold
                                color: "white"
                                elide: Text.ElideRight
                                text: root.data_.name || ""
                            }
                        }
                    }
                }

                KitIcon {
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 8
                    size: 16
                    name: root.unavailable ? "link_off" : "favorite"
                    color: root.unavailable ? "#E2B93B" : "#FF3B3B"
                }
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: (mouse) => mouse.button === Qt.RightButton ? root.held() : root.tapped()
        onPressAndHold: root.held()
    }
}
