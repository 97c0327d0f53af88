import QtQuick

// One block of cue text: each line centred in its own direction, at most three rows each,
// on a dark box or as outlined text.
Rectangle {
    id: block
    property var lines: []
    property color colour: "white"
    property bool box: true
    property real fontPx: 24
    property real maxWidth: 800
    width: Math.min(maxWidth, column.implicitWidth + (box ? 0.7 * fontPx : 0))
    height: column.implicitHeight + (box ? 0.24 * fontPx : 0)
    radius: 8
    color: box ? "#b3000000" : "transparent"
    layer.enabled: false

    Column {
        id: column
        anchors.centerIn: parent
        Repeater {
            model: block.lines
            delegate: Text {
                required property var modelData
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, block.maxWidth - (block.box ? 0.7 * block.fontPx : 0))
                // A leading direction mark fixes the line's writing direction.
                text: (modelData.rtl ? "\u200F" : "\u200E") + modelData.text
                color: block.colour
                font.pixelSize: block.fontPx
                font.weight: Font.DemiBold
                font.family: "Noto Color Emoji, Noto Sans CJK JP, Roboto"
                lineHeightMode: Text.ProportionalHeight
                lineHeight: 1.25
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                maximumLineCount: 3
                elide: Text.ElideRight
                style: block.box ? Text.Normal : Text.Outline
                styleColor: "black"
            }
        }
    }
}
