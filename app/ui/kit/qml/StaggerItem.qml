import QtQuick
import Ombrix.Kit
import "KitColors.js" as KitColors

// One item of a StaggerGroup's entrance: in its slot (index 0 to 7, 40 ms apart, 200 ms
// each) it slides up from 4 % of its height while a scrim of the page colour fades off it.
// Items from the ninth on, and items outside an animating group, are shown at once.
Item {
    id: item
    property int index: 0
    property color scrimColor: Theme.background
    property real scrimRadius: 12
    default property alias content: holder.data

    property Item group: null
    readonly property real t: group && group.animate ? Kit.staggerProgress(index, group.entrance) : 1

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Component.onCompleted: {
        let p = item.parent
        while (p && p.isStaggerGroup !== true)
            p = p.parent
        group = p
    }

    Item {
        id: holder
        width: item.width
        height: item.height
        y: (1 - item.t) * 0.04 * height

        Rectangle {
            objectName: "stagger-scrim"
            anchors.fill: parent
            z: 1
            visible: item.t < 1
            radius: item.scrimRadius
            color: KitColors.alpha(item.scrimColor, 1 - item.t)
        }
    }
}
