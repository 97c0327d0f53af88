import QtQuick
import Ombrix.Kit

// The local time, from the shared minute clock (or `clock`): in the language's format
// unless `use24h`. It follows the clock only while shown (a covered page's clock stops and
// shows the current minute again when uncovered). Always left to right, no accessible text.
Text {
    id: root
    property bool use24h: false
    property QtObject clock: null
    property string languageCode: Qt.uiLanguage
    property bool active: visible

    AppClockTextModel {
        id: model
        use24h: root.use24h
        active: root.active
        languageCode: root.languageCode
        clock: root.clock
    }

    text: model.text
    color: Theme.textDim
    font.family: Theme.textFamily
    font.pixelSize: 13
    font.weight: 600
    wrapMode: Text.NoWrap
    maximumLineCount: 1
    horizontalAlignment: Text.AlignLeft
    LayoutMirroring.enabled: false
    Accessible.ignored: true
}
