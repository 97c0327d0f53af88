import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// Hosts screen views (and a dialog over them) as the root view would: each view with its
// view model, mirrored for right-to-left languages.
Rectangle {
    id: host
    required property var views
    required property var models
    property bool rtl: false
    color: Theme.background
    LayoutMirroring.enabled: rtl
    LayoutMirroring.childrenInherit: true

    Component.onCompleted: {
        for (let i = 0; i < views.length; ++i) {
            const component = Qt.createComponent(views[i])
            if (component.status !== Component.Ready) {
                console.warn("view:", component.errorString())
                continue
            }
            const view = component.createObject(host, { "viewModel": models[i] })
            if (view)
                view.anchors.fill = host
        }
    }
    TovraSnackHost {}
}
