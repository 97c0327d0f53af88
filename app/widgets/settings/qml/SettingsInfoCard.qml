import QtQuick
import QtQuick.Layouts
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// A read-only card: icon badge in the card's tone, title, subtitle and a note (brand colour on
// brand cards, the warn colour otherwise). With a note it is announced as it changes.
Rectangle {
    id: root
    property string icon
    property string tone: "brand"
    property string title
    property string subtitle
    property string note
    // Names of the three texts, for a card whose parts are looked up one by one.
    property string titleKey: ""
    property string subtitleKey: ""
    property string noteKey: ""
    implicitHeight: row.implicitHeight + 28
    radius: 16
    color: "#171220"
    border.width: 1
    border.color: Theme.hairline
    Accessible.role: Accessible.StaticText
    Accessible.name: [title, subtitle, note].filter(function (t) { return t !== "" }).join(". ")

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 14
        spacing: 14
        TovraIconBadge {
            Layout.alignment: Qt.AlignTop
            icon: root.icon
            tone: root.tone
            size: 44
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            TovraText {
                objectName: root.titleKey !== "" ? root.titleKey : "card-title"
                Layout.fillWidth: true
                role: "label"
                text: root.title
                color: Theme.textStrong
                font.pixelSize: 15
                font.weight: 600
                wrapMode: Text.Wrap
            }
            TovraText {
                objectName: root.subtitleKey
                Layout.fillWidth: true
                visible: root.subtitle !== ""
                role: "caption"
                text: root.subtitle
                font.pixelSize: 13
                color: Theme.textMuted
                wrapMode: Text.Wrap
            }
            TovraText {
                objectName: root.noteKey
                Layout.fillWidth: true
                visible: root.note !== ""
                role: "caption"
                text: root.note
                font.pixelSize: 13
                color: root.tone === "brand" ? Theme.accent : Kit.toneColour("warn", Theme.accent)
                wrapMode: Text.Wrap
            }
        }
    }
}
