import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The hero's heading, title and detail. The lines are laid out, the view model chooses which
// fit the height (dropping the heading, then the detail, then the title), and the chosen
// lines stack from the top, each at the reading start.
Item {
    id: stack
    required property QtObject viewModel
    property string label: ""
    property string title: ""
    property var detail: undefined
    property real u: 1
    property real labelSize: Math.max(19 * u, 11)
    property real titleSize: Math.max(56 * u, 24)
    property real detailSize: Math.max(21 * u, 11)
    property real labelGap: 14 * u
    property real detailGap: 8 * u
    property int titleLines: 2
    property int detailLines: 1
    property real maxHeight: height
    readonly property bool hasDetail: detail !== undefined && detail !== null && detail !== ""
    readonly property bool rtl: LayoutMirroring.enabled
    readonly property var choice: title === "" && label === "" ? ({ height: 0, label: false, title: false, detail: false })
        : viewModel.heroStack(labelText.implicitHeight, titleText.implicitHeight, detailText.implicitHeight,
                              hasDetail, labelGap, detailGap, maxHeight)
    implicitHeight: choice.height
    // Arabic letters stand taller and reach lower than the Latin font's fixed line: lines with
    // them take their natural height, so they do not touch the line below.
    function arabic(t) { return /[\u0600-\u06FF\u0750-\u077F]/.test(t) }

    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: stack.choice.height
        TovraText {
            id: labelText
            objectName: "homeV2.heroLabel"
            width: parent.width
            visible: stack.choice.label
            text: stack.label
            font.family: Theme.textFamily
            font.weight: Font.Medium
            font.pixelSize: stack.labelSize
            font.letterSpacing: !stack.rtl && !stack.arabic(stack.label) ? 0.1 * stack.labelSize : 0
            heightFactor: stack.arabic(text) ? 0 : 1.25
            color: "#D2CADF"
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Item { width: 1; height: stack.labelGap; visible: stack.choice.label }
        TovraText {
            id: titleText
            objectName: "homeV2.heroTitle"
            width: parent.width
            visible: stack.choice.title
            text: stack.title
            font.family: Theme.textFamily
            font.weight: Font.Bold
            font.pixelSize: stack.titleSize
            font.letterSpacing: stack.arabic(stack.title) ? 0 : -0.3 * stack.u
            heightFactor: stack.arabic(text) ? 0 : 1.1
            color: "#FFFFFF"
            wrapMode: Text.WordWrap
            maximumLineCount: stack.titleLines
            elide: Text.ElideRight
        }
        Item { width: 1; height: stack.detailGap; visible: stack.choice.detail }
        TovraText {
            id: detailText
            objectName: "homeV2.heroDetail"
            width: parent.width
            visible: stack.choice.detail
            text: stack.hasDetail ? stack.detail : ""
            font.family: Theme.textFamily
            font.pixelSize: stack.detailSize
            heightFactor: stack.arabic(text) ? 0 : 1.3
            color: "#D2CADF"
            wrapMode: Text.WordWrap
            maximumLineCount: stack.detailLines
            elide: Text.ElideRight
        }
    }
}
