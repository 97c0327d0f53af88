import QtQuick
import Ombrix.Kit
import Ombrix.PhoneBrowser
import "qrc:/ui/kit/qml"
import "qrc:/widgets/home/qml/HomeV2Paint.js" as Paint

// The section rail over a display cut-out: four buttons (live, movies, series, library)
// placed around the free middle band (PhoneRules.railCenters); the current section's is
// selected. A 1 px line on the edge facing the content.
Rectangle {
    id: rail
    property string current: "live"
    property bool leftSide: true
    property real edgeInset: 0
    property var labels: ["", "", "", ""]
    property var group: null
    signal select(string target)
    readonly property var targets: ["live", "movies", "series", "library"]
    readonly property var icons: ["live_tv", "movie", "ondemand_video", "bookmark_border"]
    readonly property var centres: PhoneRules.railCenters(height, edgeInset)
    color: "#0B0812"

    Rectangle {
        x: rail.leftSide ? rail.width - 1 : 0
        width: 1
        height: parent.height
        color: "#191321"
    }
    Repeater {
        model: 4
        delegate: Item {
            id: slot
            required property int index
            readonly property string target: rail.targets[index]
            readonly property bool isSelected: target === rail.current
            width: rail.width
            height: 48
            y: rail.centres[index] - 24
            PhoneTapArea {
                id: button
                anchors.centerIn: parent
                width: 48
                height: 48
                radius: 24
                key: "phone.rail." + slot.target
                group: rail.group
                label: rail.labels[slot.index] || ""
                selected: slot.isSelected
                onTapped: rail.select(slot.target)
                Rectangle {
                    anchors.centerIn: parent
                    width: 40
                    height: 40
                    radius: 20
                    color: slot.isSelected ? Paint.warm(Theme.accent, 0.45, 0.17)
                                           : (button.focused ? Qt.rgba(1, 1, 1, 0.06) : "transparent")
                }
                KitIcon {
                    anchors.centerIn: parent
                    name: rail.icons[slot.index]
                    size: 22
                    color: slot.isSelected ? Theme.accent : "#B3A9C4"
                }
            }
        }
    }
}
