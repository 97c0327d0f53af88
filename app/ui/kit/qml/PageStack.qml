import QtQuick
import Ombrix.Kit

// The routes of a navigator, bottom to top, each shown by its view with its view model,
// with the route's page transition (PageRoute: "none", "tovra", "snap"). A page covered by
// a later page is hidden once nothing animates, so its clocks and animations stop.
Item {
    id: stack
    property QtObject navigator: null
    // Running enter and exit animations; covered pages stay visible while any runs.
    property int animating: 0
    property var pages: []

    Component {
        id: slotComponent
        PageSlot {}
    }

    function sync(initial) {
        const routes = navigator ? navigator.routes : []
        const kept = []
        for (const page of pages) {
            if (routes.indexOf(page.route) >= 0)
                kept.push(page)
            else
                page.slot.leave()
        }
        const next = []
        for (const route of routes) {
            let page = kept.find(p => p.route === route)
            if (!page)
                page = { route: route, slot: slotComponent.createObject(stack, { route: route, stack: stack, animateIn: !initial }) }
            next.push(page)
        }
        for (let i = 0; i < next.length; ++i) {
            let covered = false
            for (let j = i + 1; j < next.length && !covered; ++j)
                covered = !next[j].route.isDialog
            next[i].slot.covered = covered
            next[i].slot.z = i
        }
        pages = next
    }

    Connections {
        target: stack.navigator
        function onRoutesChanged() { stack.sync(false) }
    }
    onAnimatingChanged: {
        if (navigator && navigator.pagesAnimating)
            navigator.pagesAnimating(animating > 0)
    }
    onNavigatorChanged: sync(true)
    Component.onCompleted: sync(true)
}
