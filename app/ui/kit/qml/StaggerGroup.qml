import QtQuick
import Ombrix.Kit

// The staggered entrance of the StaggerItems inside it: 480 ms from the group's first
// appearance. Whether it animates is decided once, at that moment (full motion only); a
// later drop below full motion finishes the entrance at once, and it never replays.
Item {
    id: group
    readonly property bool isStaggerGroup: true
    property bool animate: false
    property real entrance: 1
    default property alias content: holder.data

    Item {
        id: holder
        anchors.fill: parent
    }
    NumberAnimation {
        id: run
        target: group
        property: "entrance"
        from: 0
        to: 1
        duration: 480
    }
    Component.onCompleted: {
        animate = Motion.full
        if (animate) {
            entrance = 0
            run.start()
        }
    }
    Connections {
        target: Motion
        function onChanged() {
            if (!Motion.full && run.running) {
                run.stop()
                group.entrance = 1
            }
        }
    }
}
