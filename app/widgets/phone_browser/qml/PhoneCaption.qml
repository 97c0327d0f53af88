import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// Year and qualifier (`first`) then the tag, on one line cut with an ellipsis; takes no
// space when both are empty.
TovraText {
    id: caption
    property string first: ""
    property string tag: ""
    property real fontSize: 12
    readonly property bool empty: first === "" && tag === ""
    visible: !empty
    height: empty ? 0 : implicitHeight
    role: "body"
    textFormat: Text.StyledText
    elide: Text.ElideRight
    maximumLineCount: 1
    heightFactor: 1.3
    font.pixelSize: fontSize
    color: "#B3A9C4"
    function esc(s) { return s.replace(/&/g, "&amp;").replace(/</g, "&lt;") }
    text: esc(first) + (tag === "" ? "" : "<span style=\"font-weight:500; color:#8A8099; font-size:" + (fontSize - 1)
                                          + "px\">" + (first === "" ? "" : " · ") + esc(tag) + "</span>")
}
