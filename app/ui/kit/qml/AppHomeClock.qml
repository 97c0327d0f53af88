import QtQuick

// The home screen's clock chip, 7 px from the top and 58 px from the end of its top area.
AppClockChip {
    anchors.top: parent ? parent.top : undefined
    anchors.right: parent ? parent.right : undefined
    anchors.topMargin: 7
    anchors.rightMargin: 58
}
