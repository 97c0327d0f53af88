import QtQuick
import "qrc:/ui/kit/qml"

// The subtitle showing now, in the player's one style (the user's subtitle look is not used
// here): white text of 32 px, normal weight, line height 1.4, centred, each line on a
// translucent black band, 16 px in from the sides and 24 px up from the bottom of this item.
// Plain text only: the engine strips the subtitle's own formatting.
Item {
    id: root
    property string text: ""
    readonly property int textPx: 32
    readonly property int sideMargin: 16
    readonly property int bottomMargin: 24
    readonly property color bandColor: "#aa000000"

    Column {
        id: lines
        objectName: "playerSubtitleLines"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom
                  leftMargin: root.sideMargin; rightMargin: root.sideMargin; bottomMargin: root.bottomMargin }
        visible: root.text !== ""
        Repeater {
            model: root.text === "" ? [] : root.text.split("\n")
            delegate: Item {
                required property string modelData
                width: lines.width
                height: line.height
                // The band covers the words (a line too long for the width wraps under it).
                Rectangle {
                    objectName: "playerSubtitleBand"
                    anchors { horizontalCenter: parent.horizontalCenter; top: parent.top; bottom: parent.bottom }
                    width: Math.ceil(line.contentWidth)
                    color: root.bandColor
                }
                TovraText {
                    id: line
                    objectName: "playerSubtitleLine"
                    width: parent.width
                    text: parent.modelData
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    color: "white"
                    font.pixelSize: root.textPx
                    font.weight: Font.Normal
                    font.bold: false
                    font.italic: false
                    heightFactor: 1.4
                }
            }
        }
    }
}
