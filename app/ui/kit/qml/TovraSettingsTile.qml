import QtQuick
import QtQuick.Layouts
import Ombrix.Kit

// A settings row that acts: badge, title, value (in a pill or under the title), subtitle and
// a trailing icon, inside a glow focus card. Everything it shows comes from its
// TovraSettingsTileModel; the screen decides what it does.
GlowFocusCard {
    id: root
    required property QtObject tile

    card: tile.card
    radius: 16
    backgroundColor: "transparent"
    glowColor: Kit.toneColour(tile.glowTone, Theme.accent)
    implicitWidth: 480
    implicitHeight: Math.max(tile.minHeight, row.implicitHeight + 24)
    readonly property color valueColour: Kit.toneColour(tile.valueTone, Theme.accent)

    Accessible.role: Accessible.Button
    Accessible.name: tile.accessibleLabel
    Accessible.onPressAction: tile.card.tap()

    KitGradientRect {
        anchors.fill: parent
        radius: 14
        colors: root.tile.focused ? ["#222A39", "#141926"] : ["#1A202C", "#11141C"]

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            anchors.topMargin: 12
            anchors.bottomMargin: 12
            spacing: 0

            TovraIconBadge {
                icon: root.tile.icon
                tone: root.tile.badgeTone
                size: root.tile.badgeSize
                emphasised: root.tile.focused
            }
            Item { implicitWidth: 14 }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                TovraText {
                    Layout.fillWidth: true
                    role: "label"
                    text: root.tile.title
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
                    visible: root.tile.valuePresent && !root.tile.pill
                    role: "label"
                    text: root.tile.shownValue
                    color: root.valueColour
                    font.pixelSize: 13
                    font.weight: 600
                    font.family: root.tile.valueMonospace ? "monospace" : Theme.textFamily
                    heightFactor: 1.3
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignLeft
                    LayoutMirroring.enabled: root.tile.valueLeftToRight ? false : root.LayoutMirroring.enabled
                }
                TovraText {
                    Layout.fillWidth: true
                    visible: root.tile.subtitle !== ""
                    role: "caption"
                    text: root.tile.subtitle
                    color: Theme.textMuted
                    font.pixelSize: 13
                    heightFactor: 1.35
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }
            }
            Item { implicitWidth: 10; visible: root.tile.valuePresent && root.tile.pill }
            TovraValuePill {
                visible: root.tile.valuePresent && root.tile.pill
                text: root.tile.shownValue
                colour: root.valueColour
                dot: root.tile.dot
                leftToRight: root.tile.valueLeftToRight
                monospace: root.tile.valueMonospace
            }
            Item { implicitWidth: 8; visible: root.tile.trailing }
            KitIcon {
                visible: root.tile.trailing
                name: root.tile.trailingIcon
                size: 22
                color: Theme.textDim
                mirrorInRtl: root.tile.trailingIcon === "chevron_right"
            }
        }
    }
}
