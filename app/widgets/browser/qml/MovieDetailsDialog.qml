import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The movie details dialog (MovieDetailsDialog decides): poster and title, the provider's
// facts, genre, plot, cast and director, then Play and Cancel across the dialog's width.
// Fixed dark palette, like the browser's panels.
Item {
    id: root
    required property QtObject viewModel
    readonly property QtObject dialog: viewModel
    readonly property bool tall: height >= 520

    Rectangle { anchors.fill: parent; color: "#8A000000" }

    Rectangle {
        id: surface
        objectName: "movieDetailsSurface"
        anchors.centerIn: parent
        width: Math.min(560, root.width - 48)
        height: Math.min(upper.contentHeight + 40 + buttons.implicitHeight + 16, root.height * 0.92, root.height - 32)
        color: "#16121D"
        radius: 20
        border.width: 1
        border.color: "#2A2236"
        Accessible.role: Accessible.Dialog
        Accessible.name: root.dialog ? root.dialog.title : ""

        Flickable {
            id: upper
            x: 20
            y: 20
            width: parent.width - 40
            height: Math.max(0, parent.height - 20 - 16 - buttons.implicitHeight - 20)
            contentWidth: width
            contentHeight: head.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Row {
                id: head
                width: upper.width
                spacing: 16
                Rectangle {
                    id: posterBox
                    visible: root.dialog && root.dialog.posterSource !== ""
                    width: visible ? 84 : 0
                    height: 126
                    radius: 8
                    color: "#241C30"
                    clip: true
                    Image {
                        anchors.fill: parent
                        source: root.dialog ? root.dialog.posterSource : ""
                        sourceSize.width: 168
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: true
                    }
                }
                Column {
                    width: head.width - (posterBox.visible ? posterBox.width + head.spacing : 0)
                    spacing: 0
                    TovraText {
                        objectName: "movie-details-title"
                        width: parent.width
                        role: "title"
                        font.pixelSize: 18
                        font.weight: Font.Bold
                        color: "#FFFFFF"
                        text: root.dialog ? root.dialog.title : ""
                        wrapMode: Text.WordWrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                    }
                    Item { width: 1; height: 10 }
                    TovraText {
                        objectName: root.dialog && root.dialog.loading ? "movie-details-loading" : "movie-details-none"
                        visible: root.dialog && !root.dialog.hasBody
                        width: parent.width
                        role: "body"
                        font.pixelSize: 14
                        color: "#B8AFC6"
                        wrapMode: Text.WordWrap
                        text: root.dialog ? root.dialog.statusText : ""
                    }
                    Column {
                        objectName: "movie-details-body"
                        visible: root.dialog && root.dialog.hasBody
                        width: parent.width
                        TovraText {
                            visible: text !== ""
                            width: parent.width
                            role: "body"
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: "#E8E2F0"
                            text: root.dialog ? root.dialog.facts : ""
                            elide: Text.ElideRight
                        }
                        Item { width: 1; height: 4; visible: genreText.visible }
                        TovraText {
                            id: genreText
                            visible: text !== ""
                            width: parent.width
                            role: "body"
                            font.pixelSize: 13
                            color: "#9C92AB"
                            text: root.dialog ? root.dialog.genre : ""
                            wrapMode: Text.WordWrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        Item { width: 1; height: 10; visible: plotText.visible }
                        TovraText {
                            id: plotText
                            visible: text !== ""
                            width: parent.width
                            role: "body"
                            font.pixelSize: 14
                            color: "#E8E2F0"
                            text: root.dialog ? root.dialog.plot : ""
                            wrapMode: Text.WordWrap
                            maximumLineCount: root.tall ? 8 : 4
                            elide: Text.ElideRight
                        }
                        Item { width: 1; height: 10; visible: castText.visible }
                        TovraText {
                            id: castText
                            visible: text !== ""
                            width: parent.width
                            role: "body"
                            font.pixelSize: 13
                            color: "#9C92AB"
                            text: root.dialog ? root.dialog.castLine : ""
                            wrapMode: Text.WordWrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        Item { width: 1; height: 4; visible: directorText.visible }
                        TovraText {
                            id: directorText
                            visible: text !== ""
                            width: parent.width
                            role: "body"
                            font.pixelSize: 13
                            color: "#9C92AB"
                            text: root.dialog ? root.dialog.directorLine : ""
                            maximumLineCount: 1
                            elide: Text.ElideRight
                        }
                    }
                }
            }
        }

        Column {
            id: buttons
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 20
            spacing: 8
            Repeater {
                model: [
                    { key: "movie-details-play", icon: "play_arrow", play: true },
                    { key: "movie-details-close", icon: "close", play: false }
                ]
                GlowFocusCard {
                    // The card's required property turns off the context's modelData.
                    required property var modelData
                    objectName: modelData.key
                    width: buttons.width
                    radius: 12
                    card: root.dialog ? (modelData.play ? root.dialog.playButton : root.dialog.cancelButton) : null
                    glowColor: Theme.accent
                    backgroundColor: "#221A2E"
                    Item {
                        implicitWidth: buttons.width
                        implicitHeight: 48
                        Row {
                            anchors.verticalCenter: parent.verticalCenter
                            anchors.left: parent.left
                            anchors.leftMargin: 16
                            spacing: 12
                            KitIcon { objectName: "movie-details-icon"; anchors.verticalCenter: parent.verticalCenter; name: modelData.icon; size: 22; color: "#E8E2F0" }
                            TovraText {
                                objectName: "movie-details-label"
                                anchors.verticalCenter: parent.verticalCenter
                                role: "label"
                                font.pixelSize: 15
                                font.weight: Font.DemiBold
                                color: "#F4EFFA"
                                text: root.dialog ? (modelData.play ? root.dialog.playLabel : root.dialog.cancelLabel) : ""
                                elide: Text.ElideRight
                            }
                        }
                    }
                    TapHandler { onTapped: root.dialog.press(modelData.play) }
                }
            }
        }
    }
}
