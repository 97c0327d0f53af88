import QtQuick
import Ombrix.Player as Engine
import "qrc:/ui/kit/qml"

// The player's page as a live start shows it (the picture's black target, both bars with
// their buttons, the LIVE badge, the turning spinner with its reconnecting pill, a short
// message), over a stand-in for its view
// model, under an opaque cover of `coverColor`. Drawn for a frame or two while the first screen
// rests, it makes the render thread compile the page's materials and lay out its glyphs then,
// and leaves Qt's and the OpenGL driver's shader caches warm: on a software OpenGL that work
// held the UI thread at the first live start's syncs for a few hundred ms.
Item {
    id: warm
    property color coverColor: "black"
    property QtObject l10n: null
    readonly property var strings: warm.l10n ? warm.l10n.strings : null
    enabled: false

    QtObject {
        id: standIn
        readonly property QtObject engine: null
        readonly property string fit: "contain"
        readonly property string title: "Ombrix Player"
        readonly property bool isLive: true
        readonly property bool loading: true
        readonly property bool playingNow: false
        readonly property bool reconnecting: true
        readonly property string error: ""
        readonly property bool wedged: false
        readonly property QtObject statusCard: null
        readonly property bool controlsVisible: true
        readonly property int focusedControl: 100
        readonly property int overlayFocus: 0
        readonly property bool muted: false
        readonly property bool adaptive: false
        readonly property string timeText: ""
        readonly property real progress: 0
        readonly property string message: warm.strings ? warm.strings.playerReconnecting : ""
        readonly property string subtitleText: ""
        readonly property var texts: ({
            live: warm.strings ? warm.strings.liveBadge : "LIVE",
            quality: warm.strings ? warm.strings.qualityTitle : "",
            reconnecting: warm.strings ? warm.strings.playerReconnecting : "",
            retry: "",
            back: "",
            fits: { contain: warm.strings ? warm.strings.fitModeFit : "" }
        })
    }

    PlayerScreen {
        id: page
        anchors.fill: parent
        viewModel: standIn
    }

    // The page's picture lands texel for pixel and is sampled without filtering; an enlarged
    // one (most live channels) is filtered, which the driver compiles apart: off whole pixels,
    // this one is sampled so.
    Engine.MpvVideoItem {
        x: 0.5
        width: parent.width - 1
        height: parent.height
    }

    Rectangle {
        anchors.fill: parent
        color: warm.coverColor
    }

    // Nothing that looks the player's view up by name may find this copy.
    function unname(item) {
        item.objectName = ""
        for (let i = 0; i < item.children.length; ++i)
            unname(item.children[i])
    }
    Component.onCompleted: unname(page)
}
