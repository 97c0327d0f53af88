import QtQuick

// The thin progress bar of resume items: a pill track, filled from the reading start.
Rectangle {
    id: bar
    property real fraction: 0
    property color fill: "#A855F7"
    radius: height / 2
    color: Qt.rgba(1, 1, 1, 0.18)
    Rectangle {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: Math.max(0, Math.min(1, bar.fraction)) * bar.width
        radius: bar.radius
        color: bar.fill
    }
}
