import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The cue text over the picture, centred near the bottom in the user's subtitle look; the
// margins come from the layer model (they rise above the controls while those show).
Item {
    id: layer
    property QtObject model
    enabled: false
    readonly property bool calm: !Motion.full

    Item {
        id: area
        anchors.fill: parent
        anchors.leftMargin: layer.model ? layer.model.sideMargin : 0
        anchors.rightMargin: layer.model ? layer.model.sideMargin : 0
        anchors.bottomMargin: layer.model ? layer.model.bottomMargin : 0
        Behavior on anchors.bottomMargin { enabled: !layer.calm; NumberAnimation { duration: 140; easing.type: Easing.OutCubic } }

        Media3SubtitleBlock {
            objectName: "media3-subtitle-block"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            maxWidth: Math.min(area.width, layer.model ? layer.model.maxWidth : area.width)
            lines: layer.model ? layer.model.lines : []
            colour: layer.model ? layer.model.color : "white"
            box: layer.model ? layer.model.box : true
            fontPx: layer.model ? layer.model.fontPx : 24
            visible: layer.model !== null && layer.model.visible
        }
    }
}
