import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// Buttons whose label is a symbol alone, each drawn by the font `cases` names for it: a row
// of { text, family, px, role } (family "" keeps the theme's, which falls back to the symbol
// and emoji fonts). White shapes on a flat fill, so their pixels are easy to find.
Rectangle {
    id: root
    property var cases: []
    width: 640
    height: 400
    color: "#0b0812"

    Flow {
        x: 16; y: 16
        width: root.width - 32
        spacing: 16
        Repeater {
            model: root.cases
            delegate: Rectangle {
                required property var modelData
                required property int index
                objectName: "symbolButton" + index
                width: 80; height: 64; radius: 8
                color: "#332a45"
                TovraText {
                    anchors.centerIn: parent
                    role: modelData.role
                    text: modelData.text
                    color: "white"
                    font.pixelSize: modelData.px
                    font.family: modelData.family !== "" ? modelData.family : style.family
                }
            }
        }
    }
}
