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
    Component.onCompleted: syncLanguage()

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

    PageStack {
        anchors.fill: parent
        navigator: root.navigator
    }

    TovraSnackHost {}
}
