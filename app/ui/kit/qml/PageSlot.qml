import QtQuick
import Ombrix.Kit

// One route of a PageStack: creates the route's view (the view model is set before any of
// the view's bindings run), animates it in and out, and lays it out left to right when the
// route asks for it (the player).
Item {
    id: slot
    required property QtObject route
    required property Item stack
    property bool animateIn: false
    property bool covered: false
    property Item view: null

    readonly property string transition: route && route.transition !== undefined ? route.transition : "none"
    readonly property bool alwaysLeftToRight: route !== null && route.alwaysLeftToRight === true

    anchors.fill: parent
    visible: !covered || stack.animating > 0
    LayoutMirroring.enabled: alwaysLeftToRight ? false : stack.LayoutMirroring.enabled
    LayoutMirroring.childrenInherit: true

    Item {
        id: page
        width: slot.width
        height: slot.height
    }

    ParallelAnimation {
        id: enter
        NumberAnimation {
            target: page
            property: "opacity"
            from: 0
            to: 1
            duration: slot.route && slot.route.forwardMs !== undefined ? slot.route.forwardMs : 0
            easing.type: slot.transition === "snap" ? Easing.Linear : Easing.OutCubic
        }
        NumberAnimation {
            target: page
            property: "y"
            from: slot.transition === "tovra" ? 0.02 * slot.height : 0
            to: 0
            duration: slot.route && slot.route.forwardMs !== undefined ? slot.route.forwardMs : 0
            easing.type: Easing.OutCubic
        }
        onStarted: slot.stack.animating += 1
        onFinished: slot.stack.animating -= 1
    }
    ParallelAnimation {
        id: exit
        property int ms: 0
        NumberAnimation {
            target: page
            property: "opacity"
            to: 0
            duration: exit.ms
            easing.type: slot.transition === "snap" ? Easing.Linear : Easing.InCubic
        }
        NumberAnimation {
            target: page
            property: "y"
            to: slot.transition === "tovra" ? 0.02 * slot.height : 0
            duration: exit.ms
            easing.type: Easing.InCubic
        }
        onStarted: slot.stack.animating += 1
        onFinished: {
            slot.stack.animating -= 1
            slot.destroy()
        }
    }

    // The route left the navigator: animate out when it has a reverse transition.
    function leave() {
        enabled = false
        const ms = route && route.reverseMs !== undefined ? route.reverseMs : 0
        if (ms > 0 && transition !== "none") {
            exit.ms = ms
            exit.start()
        } else {
            destroy()
        }
    }

    // The route stays until this slot (and the view on its view model) is gone.
    Component.onDestruction: {
        if (route)
            route.releaseView()
    }

    Component.onCompleted: {
        if (route)
            route.holdView()
        if (!route || route.view.toString() === "")
            return
        const component = Qt.createComponent(route.view)
        if (component.status !== Component.Ready) {
            console.warn("route view:", component.errorString())
            return
        }
        view = component.createObject(page, { "viewModel": route.viewModel })
        if (view)
            view.anchors.fill = page
        if (animateIn && transition !== "none" && route.forwardMs > 0)
            enter.start()
    }
}
