import QtQuick
import Ombrix.Kit

// The hero backdrop: the shown picture scaled to cover the box at its vertical anchor,
// mirrored in right-to-left text, darkened toward the page by the scrims; on TV at full
// motion the page dots. Two pictures take turns: the next one decodes hidden, the view model
// shows it once it is ready, and it fades in over the old one, which is then let go. Each
// picture is painted once per turn, and nothing draws between two turns but their fades.
Item {
    id: hero
    required property var art        // the view model's heroArt
    required property QtObject viewModel
    property bool tv: true
    property bool landscape: false
    property real pageWidth: width
    property real pageHeight: 1080
    property real u: 1               // TV unit
    property real phoneScale: 1      // phone U
    property color accent: Theme.accent
    readonly property real boxHeight: height
    readonly property bool mirrored: LayoutMirroring.enabled
    // An image still shown when the scene graph goes keeps its texture: drop them at exit.
    property bool released: false
    objectName: "homeV2.heroArt"
    clip: true
    Accessible.ignored: true

    function sourceOf(index) {
        return hero.released || index < 0 ? "" : "image://homehero/" + index
    }

    Connections {
        target: Qt.application
        function onAboutToQuit() { hero.released = true }
    }

    Rectangle { anchors.fill: parent; color: "#0B0812" }

    // The picture box covering the hero at the picture's anchor.
    component Picture: Image {
        property int index: -1
        readonly property real ratio: 9 / 16
        readonly property real coverScale: Math.max(hero.width, hero.boxHeight / ratio)
        width: coverScale
        height: coverScale * ratio
        x: (hero.width - width) / 2
        y: (hero.boxHeight - height) * ((index >= 0 ? hero.art.anchors[index] : 0) + 1) / 2
        source: hero.sourceOf(index)
        sourceSize.width: hero.art.decodeWidth
        asynchronous: true
        // Kept out of Qt Quick's pixmap cache: a cached picture outlived the scene graph at
        // exit under the software renderer.
        cache: false
        smooth: hero.art.smooth
        mirror: hero.mirrored
        Accessible.ignored: true
    }

    Picture { id: first; objectName: "homeV2.heroPicture" }
    Picture { id: second; opacity: 0 }
    // The picture on show and the one that takes the next turn.
    property Image shown: first
    readonly property Image spare: shown === first ? second : first
    Component.onCompleted: {
        first.index = art.index
        prepareNext()
    }

    // The next picture decodes in the spare one, unseen; the view model moves its index on
    // once it is ready (or failed).
    readonly property int nextIndex: art.next
    onNextIndexChanged: prepareNext()
    function prepareNext() {
        if (nextIndex < 0) {
            // Rotation stopped: a picture decoding for nothing is let go (not the one about
            // to show, nor the one fading out).
            if (spare.index !== art.index && spare !== fade.leaving)
                spare.index = -1
            return
        }
        settle()
        spare.opacity = 0
        spare.index = nextIndex
        Qt.callLater(reportIfDecoded)
    }
    function reportIfDecoded() {
        if (nextIndex >= 0 && spare.index === nextIndex
                && (spare.status === Image.Ready || spare.status === Image.Error))
            viewModel.heroPrepared(nextIndex)
    }
    Connections {
        target: hero.spare
        function onStatusChanged() { hero.reportIfDecoded() }
    }

    readonly property int shownIndex: art.index
    onShownIndexChanged: {
        if (shown.index === shownIndex)
            return
        settle()
        const old = shown
        shown = spare
        shown.index = shownIndex
        shown.objectName = "homeV2.heroPicture"
        old.objectName = ""
        old.z = 0
        shown.z = 1
        if (fade.duration > 0 && old.index >= 0) {
            shown.opacity = 0
            fade.leaving = old
            fade.restart()
        } else {
            shown.opacity = 1
            old.opacity = 0
            old.index = -1
        }
    }
    // Ends a running fade at once: the new picture shows and the old one is let go.
    function settle() {
        if (fade.running)
            fade.complete()
        const old = fade.leaving
        fade.leaving = null
        if (old && old !== shown) {
            old.opacity = 0
            old.index = -1
        }
    }
    NumberAnimation {
        id: fade
        // The picture that was shown: let go once the new one covers it.
        property Image leaving: null
        target: hero.shown
        property: "opacity"
        to: 1
        duration: hero.art.crossFade
        onFinished: hero.settle()
    }

    Rectangle { anchors.fill: parent; color: Qt.rgba(0x0B / 255, 0x08 / 255, 0x12 / 255, 0.2) }

    Repeater {
        model: hero.tv ? [
            { across: true, s: [[0, 0.96], [0.2, 0.88], [0.32, 0.62], [0.45, 0.3], [0.56, 0]] },
            { across: true, s: [[0, 0], [0.93, 0], [1, 0.45]] },
            { across: false, s: [[0, 0.7], [Math.min(1, 0.12 * hero.pageHeight / hero.boxHeight), 0]] },
            { across: false, s: [[0, 0], [Math.min(1, 0.34 * hero.pageHeight / hero.boxHeight), 0],
                                 [Math.min(1, 0.45 * hero.pageHeight / hero.boxHeight), 0.5],
                                 [Math.min(1, 0.52 * hero.pageHeight / hero.boxHeight), 1], [1, 1]] }
        ] : (hero.landscape ? [{ across: true, s: [[0, 0.92], [0.3, 0.7], [0.55, 0.28], [0.78, 0]] }] : []).concat([
            { across: false, s: [[0, 0.55], [0.28, 0]] },
            { across: false, s: hero.viewModel.phoneBottomStops(hero.boxHeight) }
        ])
        Rectangle {
            id: scrim
            required property var modelData
            readonly property var s: modelData.s
            function at(k) { return s[Math.min(k, s.length - 1)] }
            function shade(k) { return Qt.rgba(0x0B / 255, 0x08 / 255, 0x12 / 255, at(k)[1]) }
            anchors.fill: parent
            transform: Scale { origin.x: hero.width / 2; xScale: scrim.modelData.across && hero.mirrored ? -1 : 1 }
            gradient: Gradient {
                orientation: scrim.modelData.across ? Gradient.Horizontal : Gradient.Vertical
                GradientStop { position: scrim.at(0)[0]; color: scrim.shade(0) }
                GradientStop { position: scrim.at(1)[0]; color: scrim.shade(1) }
                GradientStop { position: scrim.at(2)[0]; color: scrim.shade(2) }
                GradientStop { position: scrim.at(3)[0]; color: scrim.shade(3) }
                GradientStop { position: scrim.at(4)[0]; color: scrim.shade(4) }
                GradientStop { position: scrim.at(5)[0]; color: scrim.shade(5) }
            }
        }
    }

    Row {
        objectName: "homeV2.heroDots"
        visible: hero.tv && hero.art.dots
        anchors.right: parent.right
        anchors.rightMargin: 0.05 * hero.pageWidth
        y: 0.46 * hero.pageHeight - 5 * hero.u
        spacing: 15 * hero.u
        Repeater {
            model: 6
            Rectangle {
                required property int index
                width: (index === hero.art.index ? 20 : 14) * hero.u
                height: 10 * hero.u
                radius: 5 * hero.u
                color: index === hero.art.index ? hero.accent : Qt.rgba(1, 1, 1, 0.22)
            }
        }
    }
}
