import QtQuick
import Ombrix.Kit

// The remote-friendly text field (TvSearchFieldModel decides): read-only unless editing,
// the edit hint while it looks focused, a prefix icon, a keyboard mark and the clear button.
Rectangle {
    id: root
    required property QtObject field
    property real fontSize: 13
    property int fontWeight: Font.DemiBold
    property real iconSize: 16
    property real iconBox: 32
    property color textColor: "#F4EFFA"
    property color hintColor: "#6E6380"
    property color iconColor: "#978CA8"
    property color focusColor: Theme.accent

    implicitHeight: 34
    radius: 17
    color: "#191321"
    border.width: root.field && (root.field.looksFocused || root.field.editing) ? 2 : 1
    border.color: root.field && (root.field.looksFocused || root.field.editing) ? focusColor : "#261D33"

    Row {
        anchors.fill: parent
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        KitIcon {
            width: root.iconBox
            height: root.height
            name: root.field ? root.field.prefixIcon : "search"
            size: root.iconSize
            color: root.iconColor
        }
        Item {
            width: parent.width - 2 * root.iconBox - (keyboardMark.visible ? root.iconBox : 0)
            height: root.height
            clip: true
            Text {
                objectName: "searchHint"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                visible: input.text === ""
                text: root.field ? root.field.hint : ""
                color: root.hintColor
                font.pixelSize: root.fontSize
                font.weight: root.fontWeight
                elide: Text.ElideRight
            }
            TextInput {
                id: input
                objectName: "searchInput"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                text: root.field ? root.field.text : ""
                readOnly: !root.field || root.field.readOnly
                cursorVisible: root.field && root.field.editing && !root.field.keyboardOpen
                color: root.textColor
                selectionColor: root.focusColor
                font.pixelSize: root.fontSize
                font.weight: root.fontWeight
                onTextEdited: if (root.field) root.field.fieldEdited(text)
                onAccepted: if (root.field) root.field.submitFromField()
                onCursorPositionChanged: if (root.field && root.field.editing) root.field.setSelection(selectionStart, selectionEnd)
                TapHandler { onTapped: if (root.field) root.field.tap() }
            }
        }
        KitIcon {
            id: keyboardMark
            width: root.iconBox
            height: root.height
            visible: root.field && root.field.looksFocused
            name: "keyboard"
            size: root.iconSize
            color: root.focusColor
        }
        KitIcon {
            objectName: "searchClear"
            width: root.iconBox
            height: root.height
            name: "close"
            size: root.iconSize
            color: root.iconColor
            opacity: root.field && root.field.hasText ? 1 : 0.35
            TapHandler {
                enabled: root.field && root.field.hasText
                onTapped: root.field.clear()
            }
        }
    }

    Connections {
        target: root.field
        function onEditingChanged() {
            if (root.field.editing && !root.field.keyboardOpen)
                input.forceActiveFocus()
            else
                input.focus = false
        }
    }
}
