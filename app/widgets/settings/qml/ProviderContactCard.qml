import QtQuick
import QtQuick.Layouts
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The seller's contact card (ProviderContactCardModel decides): caption, logo or monogram with
// the store name, message, e-mail as text, the WhatsApp and Telegram buttons. Nothing at all
// for sellers without a store name.
Item {
    id: root
    required property QtObject model
    visible: model && model.visible
    implicitHeight: visible ? frame.height + 16 : 0

    Rectangle {
        id: frame
        width: parent.width
        height: col.implicitHeight + 28
        radius: 12
        color: "#140F1B"
        border.width: 1
        border.color: Theme.hairline

        Column {
            id: col
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 10

            TovraText {
                width: parent.width
                role: "caption"
                font.letterSpacing: 1.2
                color: Theme.textDim
                text: root.model ? root.model.texts.yourProvider : ""
            }
            Row {
                spacing: 12
                Item {
                    width: 44
                    height: 44
                    Rectangle {
                        id: mono
                        anchors.fill: parent
                        radius: 8
                        color: "#1E1729"
                        border.width: 1
                        border.color: Theme.hairline
                        visible: logo.status !== Image.Ready
                        TovraText {
                            objectName: "contact-monogram"
                            anchors.centerIn: parent
                            role: "title"
                            color: Theme.accent
                            text: root.model ? root.model.monogram : ""
                        }
                    }
                    Image {
                        id: logo
                        anchors.fill: parent
                        source: root.model ? root.model.logoSource : ""
                        fillMode: Image.PreserveAspectCrop
                        sourceSize.width: 88
                        // A cached file is read at once; addresses come through the cache.
                        asynchronous: source.toString().indexOf("image:") === 0
                        visible: status === Image.Ready
                    }
                }
                TovraText {
                    objectName: "contact-name"
                    anchors.verticalCenter: parent.verticalCenter
                    role: "label"
                    font.weight: 600
                    color: Theme.textStrong
                    text: root.model ? root.model.storeName : ""
                }
            }
            Rectangle {
                width: parent.width
                visible: root.model && root.model.message !== ""
                height: msg.implicitHeight + 20
                radius: 8
                color: "#1A1424"
                TovraText {
                    id: msg
                    x: 10
                    y: 10
                    width: parent.width - 20
                    role: "caption"
                    color: Theme.textSecondary
                    wrapMode: Text.Wrap
                    text: root.model ? root.model.message : ""
                }
            }
            Column {
                width: parent.width
                visible: root.model && root.model.email !== ""
                spacing: 2
                TovraText { role: "caption"; color: Theme.textDim; text: root.model ? root.model.texts.email : "" }
                TovraText {
                    width: parent.width
                    role: "body"
                    font.family: "monospace"
                    color: Theme.textStrong
                    text: root.model ? root.model.email : ""
                    wrapMode: Text.WrapAnywhere
                }
            }
            Column {
                width: parent.width
                visible: root.model && root.model.phone !== ""
                spacing: 6
                TovraText {
                    width: parent.width
                    role: "caption"
                    color: Theme.textDim
                    wrapMode: Text.Wrap
                    text: root.model ? root.model.texts.tapToContact : ""
                }
                GlowFocusCard {
                    objectName: "contact-whatsapp"
                    width: parent.width
                    height: 48
                    radius: 10
                    card: root.model.whatsApp
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.left: parent.left
                        anchors.leftMargin: 12
                        spacing: 10
                        KitIcon { name: "chat"; size: 22; color: "#25D366"; anchors.verticalCenter: parent.verticalCenter }
                        TovraText {
                            anchors.verticalCenter: parent.verticalCenter
                            role: "label"
                            font.family: "monospace"
                            color: Theme.accent
                            text: root.model ? root.model.phone : ""
                        }
                    }
                }
            }
            GlowFocusCard {
                objectName: "contact-telegram"
                visible: root.model && root.model.hasTelegram
                width: parent.width
                height: 48
                radius: 10
                card: root.model.telegram
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: parent.left
                    anchors.leftMargin: 12
                    spacing: 10
                    KitIcon { name: "send"; size: 22; color: "#2AABEE"; anchors.verticalCenter: parent.verticalCenter }
                    TovraText {
                        anchors.verticalCenter: parent.verticalCenter
                        role: "label"
                        color: Theme.accent
                        text: root.model ? root.model.texts.telegram : ""
                    }
                }
            }
        }
    }
}
