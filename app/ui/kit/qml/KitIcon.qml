import QtQuick

// An icon of the kit's icon font (Material Icons) by its name, e.g. "arrow_back",
// "schedule", "chevron_right". Icons that point along the reading direction set
// `mirrorInRtl` and turn round in right-to-left layouts.
Text {
    id: icon
    property string name
    property real size: 24
    property bool mirrorInRtl: false

    width: size
    height: size
    text: name
    font.family: "Material Icons"
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
    transform: Scale {
        origin.x: icon.width / 2
        xScale: icon.mirrorInRtl && icon.LayoutMirroring.enabled ? -1 : 1
    }
}
