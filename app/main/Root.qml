import QtQuick

// The root view: the dark page background, the routes of the root navigator stacked
// bottom to top, and the product name while no route is shown.
Rectangle {
    id: root
    required property QtObject engine
    // The composition root's published state and the texts; absent in view tests.
    property QtObject app: null
    property QtObject l10n: null
    readonly property QtObject navigator: engine ? engine.navigator : null

    color: "#0B0812"
    // Right-to-left languages mirror the whole view tree.
    LayoutMirroring.enabled: (root.l10n ? root.l10n.rtl : false) || Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Text {
        anchors.centerIn: parent
        visible: !root.navigator || root.navigator.depth === 0
        text: "Ombrix Player"
        color: "#FFFFFF"
        font.pixelSize: 48
        font.weight: Font.DemiBold
    }

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 48
        spacing: 8
        visible: root.app !== null && root.l10n !== null && (!root.navigator || root.navigator.depth === 0)

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            color: "#B3FFFFFF"
            font.pixelSize: 20
            text: !root.app || !root.l10n ? ""
                : root.app.macAddress === "" ? root.l10n.strings.fetchingPlaylist
                : root.l10n.strings.macLabel + " " + root.app.macAddress
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            color: "#A855F7"
            font.pixelSize: 20
            visible: text !== ""
            text: !root.app || !root.l10n || root.app.playlistName === "" ? ""
                : root.l10n.strings.playlistChipCaption + ": " + root.app.playlistName
        }
    }

    Repeater {
        model: root.navigator ? root.navigator.routes : []
        delegate: Item {
            id: slot
            required property QtObject modelData
            property Item view: null
            anchors.fill: parent
            // createObject sets the view model before any binding of the view runs.
            Component.onCompleted: {
                if (modelData.view.toString() === "")
                    return
                const component = Qt.createComponent(modelData.view)
                if (component.status === Component.Ready)
                    view = component.createObject(slot, { "viewModel": modelData.viewModel })
                else
                    console.warn("route view:", component.errorString())
            }
        }
    }
}
