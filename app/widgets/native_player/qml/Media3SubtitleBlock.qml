import QtQuick
import "qrc:/ui/kit/qml"

// One block of cue text: each line centred in its own direction, at most three rows each,
// on a dark box (with a soft shadow, 60 %, blur 3) or without one (four hard 1.5 px shadows
// on the diagonals and a soft one, 87 %, blur 4).
Rectangle {
    id: block
    property var lines: []
    property color colour: "white"
    property bool box: true
    property real fontPx: 24
    property real maxWidth: 800
    readonly property real textMaxWidth: maxWidth - (box ? 0.7 * fontPx : 0)
    readonly property real softBlur: box ? 3 : 4
    width: Math.min(maxWidth, column.implicitWidth + (box ? 0.7 * fontPx : 0))
    height: column.implicitHeight + (box ? 0.24 * fontPx : 0)
    radius: 8
    color: box ? "#b3000000" : "transparent"
    layer.enabled: false

    // The stacked lines in one colour; the shadows are copies of it.
    component CueLines: Column {
        id: cueLines
        property var cues: []
        property color tint: "white"
        property real px: 24
        property real widest: 800
        Repeater {
            model: cueLines.cues
            // Each row is 1.25 × the size high with its letters at the row's middle, placed by
            // the font that draws them (the theme's, Arabic's, or the emoji font's after them).
            delegate: TovraText {
                required property var modelData
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, cueLines.widest)
                // A leading direction mark fixes the line's writing direction.
                text: (modelData.rtl ? "\u200F" : "\u200E") + modelData.text
                color: cueLines.tint
                font.pixelSize: cueLines.px
                font.weight: Font.DemiBold
                heightFactor: 1.25
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                maximumLineCount: 3
                elide: Text.ElideRight
            }
        }
    }

    // The soft shadow: faint black copies of the lines spread in rings up to `softBlur` pixels
    // around them; overlapping copies add up, so it is darkest under the letters and fades out
    // at the rim. Drawn as one layer so the whole shadow takes the shadow's opacity.
    Item {
        id: soft
        objectName: "media3-subtitle-soft-shadow"
        readonly property real pad: block.softBlur + 2
        readonly property var offsets: {
            const out = [Qt.point(0, 0)];
            for (let ring = 1; ring <= 3; ++ring) {
                const r = block.softBlur * ring / 3;
                for (let k = 0; k < 8; ++k)
                    out.push(Qt.point(r * Math.cos(k * Math.PI / 4), r * Math.sin(k * Math.PI / 4)));
            }
            return out;
        }
        x: column.x - pad
        y: column.y - pad
        width: column.width + 2 * pad
        height: column.height + 2 * pad
        opacity: block.box ? 0.6 : 0.87
        layer.enabled: true
        Repeater {
            model: soft.offsets
            delegate: CueLines {
                required property point modelData
                x: soft.pad + modelData.x
                y: soft.pad + modelData.y
                opacity: 0.2
                cues: block.lines
                tint: "black"
                px: block.fontPx
                widest: block.textMaxWidth
            }
        }
    }

    // The hard outline without the box: four black copies 1.5 px off on the diagonals.
    Repeater {
        model: block.box ? [] : [Qt.point(-1.5, -1.5), Qt.point(1.5, -1.5), Qt.point(-1.5, 1.5), Qt.point(1.5, 1.5)]
        delegate: CueLines {
            required property point modelData
            objectName: "media3-subtitle-hard-shadow"
            x: column.x + modelData.x
            y: column.y + modelData.y
            cues: block.lines
            tint: "black"
            px: block.fontPx
            widest: block.textMaxWidth
        }
    }

    CueLines {
        id: column
        anchors.centerIn: parent
        cues: block.lines
        tint: block.colour
        px: block.fontPx
        widest: block.textMaxWidth
    }
}
