import QtQuick
import Ombrix.Kit
import "PlaylistsColors.js" as C

// The provider-account line of the playlist in use: a dot in the status colour, the status
// word and the summary, in at most two lines.
Item {
    id: root
    property var m: null
    property string word: ""
    property string summary: ""
    property color colour: "#37D27A"
    property bool alignEnd: false

    readonly property real textSize: C.sz(m, 12, 17, 12)
    readonly property real dotSize: (m ? m.statusText : 12) * 0.5
    readonly property real gap: C.sz(m, 6, 8, 6)
    implicitHeight: line.implicitHeight
    implicitWidth: dotSize + gap + line.implicitWidth

    function escaped(s) { return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;") }

    // The text takes the room after the dot, aligned to its start or its end; the dot stands
    // before where its first line starts, centred on that line. Nothing here follows its own
    // size (a text's width bound to its own implicit width loops once it wraps), and no anchor
    // changes side, so the line lays out the same whatever order its bindings settle in.
    Text {
        id: line
        anchors.left: parent.left
        anchors.leftMargin: root.dotSize + root.gap
        anchors.right: parent.right
        font.family: Theme.textFamily
        font.weight: 400
        font.pixelSize: root.textSize
        lineHeightMode: Text.FixedHeight
        lineHeight: Math.round(1.25 * root.textSize)
        color: C.muted
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        horizontalAlignment: root.alignEnd ? Text.AlignRight : Text.AlignLeft
        textFormat: Text.StyledText
        text: (root.word !== "" ? "<b><font color=\"" + root.colour + "\">" + root.escaped(root.word) + "</font></b>" : "")
            + (root.word !== "" && root.summary !== "" ? "&nbsp;&nbsp;" : "")
            + root.escaped(root.summary)
    }
    Rectangle {
        id: dot
        anchors.left: parent.left
        anchors.leftMargin: root.alignEnd ? Math.max(0, line.width - line.contentWidth) : 0
        y: (Math.round(1.25 * root.textSize) - height) / 2
        width: root.dotSize
        height: width
        radius: width / 2
        color: root.colour
    }
}
