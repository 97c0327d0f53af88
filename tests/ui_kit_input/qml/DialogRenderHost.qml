import QtQuick
import Ombrix.Kit

// Hosts one kit dialog view over the page background, optionally mirrored (Arabic).
Rectangle {
    id: host
    required property url source
    required property QtObject viewModel
    property bool rtl: false
    // The view's property that takes the model ("viewModel" for dialogs, "model" for parts).
    property string modelProperty: "viewModel"
    color: Theme.background
    LayoutMirroring.enabled: rtl
    LayoutMirroring.childrenInherit: true

    Loader {
        objectName: "dialogLoader"
        anchors.fill: parent
        Component.onCompleted: {
            const props = {}
            props[host.modelProperty] = host.viewModel
            setSource(host.source, props)
        }
    }
}
