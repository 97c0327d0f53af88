import QtQuick
import Ombrix.Kit
import "qrc:/widgets/phone_browser/qml"

// Hosts the category sheet over a page background, mirrored for right-to-left.
Rectangle {
    id: host
    required property QtObject sheet
    property bool rtl: false
    color: "#0B0812"
    LayoutMirroring.enabled: rtl
    LayoutMirroring.childrenInherit: true
    PhoneCategorySheet {
        anchors.fill: parent
        viewModel: host.sheet
    }
}
