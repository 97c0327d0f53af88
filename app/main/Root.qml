import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"

// The root view: the themed page background, the routes of the root navigator (with their
// page transitions), and while no route is shown the product name, the device line and the
// header cluster (status pill and clock). Arabic mirrors the whole tree; a new branding fades
// in over 200 ms.
Rectangle {
    id: root
    required property QtObject engine
    // The composition root's published state and the texts; absent in view tests.
    property QtObject app: null
    property QtObject l10n: null
    // The reseller's branding (store name, logo); null in views made without it.
    property QtObject branding: null
    readonly property QtObject navigator: engine ? engine.navigator : null
    readonly property bool idle: !navigator || navigator.depth === 0

    color: Theme.background
    // Right-to-left languages mirror the whole view tree.
    LayoutMirroring.enabled: (root.l10n ? root.l10n.rtl : false) || Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    // Components that format by language (the clock, section headers) read Qt.uiLanguage.
    function syncLanguage() {
        if (root.l10n)
            Qt.uiLanguage = root.l10n.languageCode
    }
    Connections {
        target: root.l10n
        function onLanguageChanged() { root.syncLanguage() }
    }

    Connections {
        target: Theme
        // Without motion the new colours simply stand (the theme shows them at once).
        function onBrandTransition() {
            if (brandFade.duration > 0)
                brandFade.restart()
        }
    }
    NumberAnimation {
        id: brandFade
        target: Theme
        property: "brandProgress"
        from: 0
        to: 1
        duration: (Motion.level, Motion.d(200))
    }

    Column {
        anchors.centerIn: parent
        visible: root.idle
        spacing: 16

        TovraText {
            objectName: "storeName"
            anchors.horizontalCenter: parent.horizontalCenter
            role: "displayLarge"
            font.pixelSize: 48
            text: root.branding ? root.branding.storeName : "Ombrix Player"
        }
    }

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 48
        spacing: 8
        visible: root.app !== null && root.l10n !== null && root.idle

        TovraText {
            anchors.horizontalCenter: parent.horizontalCenter
            role: "bodyLarge"
            color: Theme.textSecondary
            font.pixelSize: 20
            text: !root.app || !root.l10n ? ""
                : root.app.macAddress === "" ? root.l10n.strings.fetchingPlaylist
                : root.l10n.strings.macLabel + " " + root.app.macAddress
        }
        TovraText {
            anchors.horizontalCenter: parent.horizontalCenter
            role: "bodyLarge"
            color: Theme.accent
            font.pixelSize: 20
            visible: text !== ""
            text: !root.app || !root.l10n || root.app.playlistName === "" ? ""
                : root.l10n.strings.playlistChipCaption + ": " + root.app.playlistName
        }
    }

    AppStatusCluster {
        objectName: "headerCluster"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 24
        anchors.rightMargin: 32
        visible: root.idle && fits
        showStatus: true
        status: root.app ? root.app.status : null
    }

    // The player's page drawn once under the pages (PlayerWarmUp.qml, compiled and made off
    // the UI thread's way), only where the scene graph draws with OpenGL: once a screen other
    // than the splash has drawn and then rested a moment, for a few frames. A route change
    // while it is still being made drops it (it is tried again when the next screen rests);
    // once made it draws its frames under whatever shows.
    Loader {
        id: playerWarmUp
        objectName: "playerWarmUp"
        anchors.fill: parent
        asynchronous: true
        enabled: false
        property bool done: false
        // A route changed and its screen's first frame is not drawn yet.
        property bool settling: false
        property int framesLeft: 4
        function begin() {
            framesLeft = 4
            setSource("qrc:/player/qml/PlayerWarmUp.qml", { coverColor: Theme.background, l10n: root.l10n })
        }
        function drop() {
            source = ""
        }
    }
    Timer {
        id: warmUpRest
        interval: 300
        onTriggered: {
            // The window's graphics are known once it shows.
            if (root.GraphicsInfo.api === GraphicsInfo.Unknown) {
                restart()
                return
            }
            const current = root.navigator ? root.navigator.current : null
            if (!playerWarmUp.done && current && current.name !== "splash" && current.name !== "PlayerScreen"
                    && root.GraphicsInfo.api === GraphicsInfo.OpenGL)
                playerWarmUp.begin()
        }
    }
    Connections {
        target: root.navigator
        enabled: !playerWarmUp.done
        function onRoutesChanged() {
            if (playerWarmUp.status === Loader.Ready)
                return
            playerWarmUp.drop()
            warmUpRest.stop()
            playerWarmUp.settling = true
        }
    }
    Connections {
        // Emitted on the render thread, handled here once that frame was drawn: the new screen
        // rests from its first frame on.
        target: playerWarmUp.settling ? root.Window.window : null
        function onFrameSwapped() {
            playerWarmUp.settling = false
            warmUpRest.restart()
        }
    }
    Connections {
        // Counted from the frame in flight when the page was made; the turning spinner is
        // drawn at several angles (the scene graph batches a turning item differently after a
        // few frames).
        target: playerWarmUp.status === Loader.Ready ? root.Window.window : null
        function onFrameSwapped() {
            if (--playerWarmUp.framesLeft > 0)
                return
            playerWarmUp.done = true
            playerWarmUp.drop()
        }
    }
    Component.onCompleted: {
        syncLanguage()
        playerWarmUp.settling = root.navigator !== null && root.navigator.depth > 0
    }

    PageStack {
        anchors.fill: parent
        navigator: root.navigator
    }

    TovraSnackHost {}
}
