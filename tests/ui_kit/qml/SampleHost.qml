import QtQuick

// Hosts the sample screen as the root view would: mirrored for right-to-left languages.
Item {
    id: host
    required property QtObject viewModel
    property bool rtl: false
    LayoutMirroring.enabled: rtl
    LayoutMirroring.childrenInherit: true

    SampleSettingsScreen {
        anchors.fill: parent
        viewModel: host.viewModel
    }
}
