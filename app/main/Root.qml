import QtQuick

// The root view: the dark page background, the routes of the root navigator stacked
// bottom to top, and the product name while no route is shown.
Rectangle {
    id: root
    required property QtObject engine
    readonly property QtObject navigator: engine ? engine.navigator : null

    color: "#0B0812"

    Text {
        anchors.centerIn: parent
        visible: !root.navigator || root.navigator.depth === 0
        text: "Ombrix Player"
        color: "#FFFFFF"
        font.pixelSize: 48
        font.weight: Font.DemiBold
    }

    Repeater {
        model: root.navigator ? root.navigator.routes : []
        delegate: Item {
            id: slot
            required property QtObject modelData
            property Item view: null
            anchors.fill: parent
            // createObject sets the view model before any binding of the view runs.
            Component.onCompleted: {
                if (modelData.view.toString() === "")
                    return
                const component = Qt.createComponent(modelData.view)
                if (component.status === Component.Ready)
                    view = component.createObject(slot, { "viewModel": modelData.viewModel })
                else
                    console.warn("route view:", component.errorString())
            }
        }
    }
}
