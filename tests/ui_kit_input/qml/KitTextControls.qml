import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The kit's small controls with a text, in English or (mirrored) in Arabic: value pills, the
// status pill, a dialog button, a picker row with its tick and the search field typed in and
// showing its hint. Drawn for the text ink check.
Rectangle {
    id: host
    required property QtObject typed
    required property QtObject empty
    required property QtObject status
    required property QtObject button
    property bool rtl: false
    readonly property var words: rtl ? ["افتراضي", "العربية", "متوقف", "نشط", "ملاءمة", "الجودة"]
                                     : ["Default", "English", "Off", "Active", "Fit", "Quality"]
    color: Theme.background
    LayoutMirroring.enabled: rtl
    LayoutMirroring.childrenInherit: true

    Column {
        x: 24; y: 24
        width: Math.min(host.width - 48, 520)
        spacing: 14
        Flow {
            width: parent.width
            spacing: 10
            Repeater {
                model: host.words
                TovraValuePill { text: modelData; dot: index === 3; colour: index === 3 ? "#37D27A" : Theme.accent }
            }
        }
        AppStatusChip { status: host.status }
        TovraDialogButton { card: host.button; label: host.words[5] }
        // A picker row: its label and its tick share the row's line.
        Rectangle {
            width: parent.width; height: 44; radius: 8
            color: "#1f1a2b"
            TovraText {
                anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
                text: host.words[4]; font.pixelSize: 16; color: "white"
            }
            TovraText {
                anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
                text: "✓"; font.pixelSize: 16; color: "white"
            }
        }
        TvSearchField { width: parent.width; field: host.typed }
        TvSearchField { width: parent.width; field: host.empty }
    }
}
