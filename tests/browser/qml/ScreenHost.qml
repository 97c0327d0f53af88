import QtQuick

// Hosts the browser's view for render tests, left to right or mirrored like the root view.
Rectangle {
    id: host
    required property QtObject viewModel
    required property url view
    property bool rtl: false
    color: "#0B0812"
    LayoutMirroring.enabled: rtl
    LayoutMirroring.childrenInherit: true
    Loader {
        anchors.fill: parent
        Component.onCompleted: setSource(host.view, { "viewModel": host.viewModel })
    }
}
