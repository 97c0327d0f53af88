import QtQuick

// Hosts one screen view as the root view would: mirrored for right-to-left languages.
Item {
    id: host
    required property QtObject viewModel
    required property url source
    property bool rtl: false
    LayoutMirroring.enabled: rtl
    LayoutMirroring.childrenInherit: true

    Loader {
        id: loader
        anchors.fill: parent
        Component.onCompleted: setSource(host.source, { "viewModel": host.viewModel })
    }
}
