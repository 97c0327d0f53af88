import QtQuick

// A text field driven by a TextFieldModel: editable only while the model says so; the
// model's key interceptor sees every key before the field does.
TextInput {
    id: field
    required property QtObject model

    text: model.text
    readOnly: !model.editing
    color: "#FFFFFF"
    selectionColor: "#A855F7"
    font.pixelSize: 22
    onTextEdited: model.text = text

    Connections {
        target: field.model
        function onEditingChanged() {
            if (field.model.editing)
                field.forceActiveFocus()
            else
                field.focus = false
        }
    }
    Component.onCompleted: if (model.editing) forceActiveFocus()
}
