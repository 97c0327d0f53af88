import QtQuick
import Ombrix.Kit

// The heading of a group of settings rows: an accent bar, the title and a hairline to the
// end. The first header of a page sits closer to the top.
Item {
    id: root
    property string title
    property bool first: false
    // Letter spacing is dropped for Arabic; pass the current language.
    property string languageCode: Qt.uiLanguage

    implicitWidth: 480
    implicitHeight: (first ? 4 : 22) + Math.max(14, label.implicitHeight) + 10
    Accessible.role: Accessible.Heading
    Accessible.name: title

    Row {
        id: row
        x: root.LayoutMirroring.enabled ? 0 : 2
        y: root.first ? 4 : 22
        width: root.width - 2
        height: Math.max(14, label.implicitHeight)
        spacing: 0

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 3
            height: 14
            radius: 2
            color: Theme.accent
        }
        Item { width: 10; height: 1 }
        TovraText {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            role: "label"
            text: root.title
            color: Theme.textSecondary
            font.pixelSize: 12
            font.weight: 600
            heightFactor: 1.2
            font.letterSpacing: Kit.sectionHeaderLetterSpacing(root.LayoutMirroring.enabled, root.languageCode)
            elide: Text.ElideRight
            maximumLineCount: 1
            width: Math.min(implicitWidth, Math.max(0, row.width - 40))
        }
        Item { width: 12; height: 1 }
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, row.width - 3 - 10 - label.width - 12)
            height: 1
            color: Theme.hairline
        }
    }
}
