import QtQuick

// A text field driven by a TextFieldModel: editable only while the model says so; the
// model's key interceptor sees every key before the field does.
TextInput {
    id: field
    required property QtObject model

    // Bindings can run once before the model is set; they must not fail then.
    text: model ? model.text : ""
    readOnly: !model || !model.editing
    color: "#FFFFFF"
    selectionColor: "#A855F7"
    font.pixelSize: 22
    onTextEdited: if (model) model.text = text

    Connections {
        target: field.model
        function onEditingChanged() {
            if (field.model.editing)
                field.forceActiveFocus()
            else
                field.focus = false
        }
    }
    Component.onCompleted: if (model && model.editing) forceActiveFocus()
}
