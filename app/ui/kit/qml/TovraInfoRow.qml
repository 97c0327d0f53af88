import QtQuick
import QtQuick.Layouts
import Ombrix.Kit

// A read-only settings row: badge, title, detail and subtitle, and an optional status pill.
// It takes no focus and no input.
Rectangle {
    id: root
    property string title
    property string icon
    property string subtitle
    property string detail
    property string status
    property string tone: "brand"
    property bool liveDot: false
    property bool leftToRight: false
    property bool compact: false
    property bool tall: false

    readonly property color toneColour: Kit.toneColour(tone, Theme.accent)

    implicitWidth: 480
    implicitHeight: Math.max(tall ? 72 : 64, row.implicitHeight + 24)
    radius: 16
    color: "#191321"
    border.width: 1
    border.color: Theme.hairline

    Accessible.role: Accessible.StaticText
    Accessible.name: Kit.infoRowLabel(title, status, detail, subtitle)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 0

        TovraIconBadge {
            icon: root.icon
            tone: root.tone
            size: root.compact ? 40 : 44
        }
        Item { implicitWidth: 14 }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            TovraText {
                Layout.fillWidth: true
                role: "label"
                text: root.title
                color: Theme.textStrong
                font.pixelSize: 15
                font.weight: 600
                heightFactor: 1.25
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            TovraText {
                Layout.fillWidth: true
                visible: root.detail !== ""
                role: "label"
                text: root.detail
                color: Theme.textDim
                font.pixelSize: 13
                font.weight: 600
                heightFactor: 1.3
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
                LayoutMirroring.enabled: root.leftToRight ? false : root.LayoutMirroring.enabled
            }
            TovraText {
                Layout.fillWidth: true
                visible: root.subtitle !== ""
                role: "caption"
                text: root.subtitle
                color: Theme.textMuted
                font.pixelSize: 13
                heightFactor: 1.35
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
            }
        }
        Item { implicitWidth: 10; visible: root.status !== "" }
        TovraValuePill {
            visible: root.status !== ""
            text: root.status
            colour: root.toneColour
            dot: root.liveDot
            leftToRight: root.leftToRight
        }
    }
}
