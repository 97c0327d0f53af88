import QtQuick
import Ombrix.Kit

// The remote-friendly text field (TvSearchFieldModel decides): read-only unless editing,
// the edit hint while it looks focused (when it fits), a prefix icon, a keyboard mark and
// the clear button. Sizes and colours come from the field's style.
Rectangle {
    id: root
    required property QtObject field
    readonly property var fieldStyle: field ? field.style : ({})
    property real fontSize: fieldStyle.fontSize !== undefined ? fieldStyle.fontSize : 13
    property int fontWeight: fieldStyle.fontWeight !== undefined ? fieldStyle.fontWeight : Font.DemiBold
    property string fontFamily: fieldStyle.fontFamily !== undefined ? fieldStyle.fontFamily : "Inter"
    property real iconSize: fieldStyle.iconSize !== undefined ? fieldStyle.iconSize : 16
    property real iconBox: fieldStyle.iconBox !== undefined ? fieldStyle.iconBox : 32
    property real insetH: fieldStyle.insetH !== undefined ? fieldStyle.insetH : 4
    property color textColor: fieldStyle.text !== undefined ? fieldStyle.text : "#F4EFFA"
    property color hintColor: fieldStyle.hint !== undefined ? fieldStyle.hint : "#6E6380"
    property color iconColor: fieldStyle.prefixIcon !== undefined ? fieldStyle.prefixIcon : "#978CA8"
    property color clearColor: fieldStyle.clearIcon !== undefined ? fieldStyle.clearIcon : "#978CA8"
    property color borderColor: fieldStyle.border !== undefined ? fieldStyle.border : "#261D33"
    property color focusColor: Theme.accent
    readonly property bool showsFocus: field && (field.looksFocused || field.editing)
    readonly property bool marked: field !== null && field.looksFocused
    // The clear button (at least 28 wide), with the keyboard mark before it while the field
    // looks focused; never less than the icon box.
    readonly property real suffixWidth: Math.max(marked ? iconSize + 28 : 28, iconBox)

    implicitHeight: fieldStyle.height !== undefined && fieldStyle.height !== null ? fieldStyle.height : fontSize * 1.4 + 2 * (fieldStyle.insetV !== undefined ? fieldStyle.insetV : 8)
    radius: fieldStyle.radius !== undefined ? fieldStyle.radius : 17
    color: fieldStyle.fill !== undefined ? fieldStyle.fill : "#191321"
    border.width: showsFocus ? 2 : 1
    border.color: showsFocus ? focusColor : borderColor

    onWidthChanged: if (field) field.setFieldWidth(width)
    onFieldChanged: {
        if (field)
            field.setFieldWidth(width)
        takeTypingKeys(true)
    }
    // A view made while its field is being typed in (a list header rebuilt when the typed
    // text changes what the list shows) takes the keys over from the one it replaces; and when
    // the view holding them is hidden or removed while the field is still typed in (the model
    // asks through keysWanted), a shown view of the same field takes them.
    Component.onCompleted: takeTypingKeys(true)
    function takeTypingKeys(made) {
        if (!root.field || !root.field.editing || root.field.keyboardOpen || input.activeFocus)
            return
        const holder = Window.activeFocusItem
        if (!made && holder && holder.objectName === "searchInput" && holder.fieldModel === root.field && holder.visible)
            return  // another shown view of this field has them
        input.forceActiveFocus()
    }

    Row {
        anchors.fill: parent
        anchors.leftMargin: root.insetH
        anchors.rightMargin: root.insetH
        KitIcon {
            objectName: "searchPrefix"
            width: root.iconBox
            height: root.height
            name: root.field ? root.field.prefixIcon : "search"
            size: root.iconSize
            color: root.iconColor
        }
        Item {
            objectName: "searchTextArea"
            width: parent.width - root.iconBox - root.suffixWidth
            height: root.height
            clip: true
            // Arabic is drawn and measured in the Arabic family, so its line (and the middle the
            // anchors put it at) is the one of the letters shown, not the style family's.
            Text {
                objectName: "searchHint"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                visible: input.text === ""
                text: root.field ? root.field.hint : ""
                color: root.hintColor
                font.family: Kit.hasArabic(text) ? Theme.arabicFamily : root.fontFamily
                font.pixelSize: root.fontSize
                font.weight: root.fontWeight
                elide: Text.ElideRight
            }
            TextInput {
                id: input
                objectName: "searchInput"
                readonly property QtObject fieldModel: root.field
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                text: root.field ? root.field.text : ""
                readOnly: !root.field || root.field.readOnly
                cursorVisible: root.field && root.field.editing && !root.field.keyboardOpen
                color: root.textColor
                selectionColor: root.focusColor
                font.family: Kit.hasArabic(text) ? Theme.arabicFamily : root.fontFamily
                font.pixelSize: root.fontSize
                font.weight: root.fontWeight
                onTextEdited: if (root.field) root.field.fieldEdited(text)
                onAccepted: if (root.field) root.field.submitFromField()
                onCursorPositionChanged: if (root.field && root.field.editing) root.field.setSelection(selectionStart, selectionEnd)
                TapHandler { onTapped: if (root.field) root.field.tap() }
            }
        }
        Row {
            width: root.suffixWidth
            height: root.height
            layoutDirection: Qt.RightToLeft
            KitIcon {
                objectName: "searchClear"
                width: root.marked ? 28 : root.suffixWidth
                height: root.height
                name: "close"
                size: root.iconSize
                color: root.clearColor
                opacity: root.field && root.field.hasText ? 1 : 0.35
                TapHandler {
                    enabled: root.field && root.field.hasText
                    onTapped: root.field.clear()
                }
            }
            KitIcon {
                id: keyboardMark
                width: root.iconSize
                height: root.height
                visible: root.marked
                name: "keyboard"
                size: root.iconSize
                color: root.focusColor
            }
        }
    }

    // The window's keys moved while the field is typed in: when they left every view of the
    // field (the one holding them was hidden or removed with a rebuilt list header), the model
    // asks a shown view to take them over at the end of the frame.
    readonly property var keysWindow: Window.window
    Connections {
        target: root.keysWindow
        enabled: root.field !== null && root.field.editing
        function onActiveFocusItemChanged() { root.noteKeysMoved() }
        function onFocusObjectChanged() { root.noteKeysMoved() }
    }
    function noteKeysMoved() {
        if (root.field && root.field.editing && !root.field.keyboardOpen && !input.activeFocus)
            root.field.viewLostKeys()
    }

    Connections {
        target: root.field
        function onEditingChanged() {
            if (root.field.editing && !root.field.keyboardOpen)
                input.forceActiveFocus()
            else
                input.focus = false
        }
        function onKeysWanted() {
            if (root.visible)
                root.takeTypingKeys(false)
        }
        function onCaretMoved() {
            if (root.field.editing && !root.field.keyboardOpen && !input.activeFocus)
                input.forceActiveFocus()
            input.cursorPosition = Math.min(root.field.caret, input.text.length)
        }
    }
}
