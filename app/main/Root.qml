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
        delegate: Loader {
            required property QtObject modelData
            anchors.fill: parent
            Component.onCompleted: {
                if (modelData.view.toString() !== "")
                    setSource(modelData.view, { "viewModel": modelData.viewModel })
            }
        }
    }
}
