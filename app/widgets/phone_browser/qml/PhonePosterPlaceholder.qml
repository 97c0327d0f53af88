import QtQuick

// A poster slot whose page has not arrived yet.
Item {
    Rectangle {
        width: parent.width
        height: width * 1.5
        radius: 12
        color: Qt.rgba(1, 1, 1, 0.05)
    }
}
