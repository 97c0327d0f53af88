import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The home hub: the view model picks the layout (TV, phone or classic) from the window or a
// setting; each layout draws from the view model's plans. The view model decides focus
// (focusId) and actions (tap); the views draw and forward taps.
Item {
    id: home
    required property QtObject viewModel

    onWidthChanged: viewModel.setWindowSize(width, height)
    onHeightChanged: viewModel.setWindowSize(width, height)
    Component.onCompleted: {
        viewModel.setWindowSize(width, height)
        viewModel.setPixelRatio(Screen.devicePixelRatio)
        load()
    }
    Connections {
        target: home.viewModel
        function onChanged() { home.load() }
    }
    function load() {
        var layoutName = home.viewModel.layout
        var file = layoutName === "tv" ? "HomeTvView.qml" : layoutName === "phone" ? "HomePhoneView.qml" : "HomeClassicView.qml"
        if (layout.file !== file) {
            layout.file = file
            layout.setSource(file, { "viewModel": home.viewModel })
        }
    }

    Rectangle { anchors.fill: parent; color: "#0B0812" }

    Loader {
        id: layout
        objectName: "homeLayout." + home.viewModel.layout
        anchors.fill: parent
        property string file: ""
    }
}
