import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "qrc:/widgets/playlists/qml"
import "qrc:/widgets/playlists/qml/PlaylistsColors.js" as C

// The connection check (ConnectionCheckScreen decides): the seven-step checklist, the verdict
// card with its segment bar or advice, the report code and the run button.
PlaylistsBackdrop {
    id: screen
    required property QtObject viewModel
    readonly property QtObject vm: viewModel
    readonly property var m: vm.metricsFor(width, height)
    readonly property var texts: vm.texts
    readonly property bool scaled: m.scaled
    readonly property real columnWidth: scaled ? width * 0.9 : Math.min(width - 32, 720)
    readonly property color verdictColour: vm.verdictTone === "green" ? "#37D27A"
        : vm.verdictTone === "amber" ? "#E2B93B"
        : vm.verdictTone === "red" ? "#FF5A5A" : C.peach(Theme.accent)

    function stateColour(state) {
        return state === "pass" ? "#37D27A" : state === "fail" ? "#FF5A5A" : state === "skipped" ? C.muted
            : state === "running" ? C.peach(Theme.accent) : C.alpha("#FFFFFF", 0.22)
    }

    Item {
        id: header
        anchors.top: parent.top
        anchors.topMargin: C.sz(screen.m, 16, 36, 16)
        anchors.horizontalCenter: parent.horizontalCenter
        width: screen.columnWidth
        height: Math.max(back.height, titles.implicitHeight)

        TovraBackChip {
            id: back
            objectName: "conn-back"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            size: screen.m.backSize
            model: screen.vm.back
            accessibleName: screen.texts.back
        }
        Column {
            id: titles
            anchors.left: back.right
            anchors.leftMargin: C.sz(screen.m, 12, 22, 12)
            anchors.right: cluster.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            PlaylistsText {
                objectName: "conn-title"
                width: parent.width
                m: screen.m
                kind: "title"
                maximumLineCount: 1
                text: screen.texts.title
            }
            PlaylistsText {
                objectName: "conn-hint"
                width: parent.width
                m: screen.m
                kind: "subtitle"
                wrapMode: Text.Wrap
                maximumLineCount: 2
                text: screen.texts.hint
            }
        }
        AppStatusCluster {
            id: cluster
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            showStatus: screen.vm.appStatus !== null
            status: screen.vm.appStatus
        }
    }

    Flickable {
        id: flick
        anchors.top: header.bottom
        anchors.topMargin: C.sz(screen.m, 16, 30, 16)
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        contentWidth: width
        contentHeight: content.height + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Item {
            id: content
            x: (flick.width - width) / 2
            width: screen.columnWidth
            readonly property real gap: screen.scaled ? Math.max(28 * screen.m.scale, 16) : 16
            readonly property real listWidth: screen.scaled ? (width - gap) * 11 / 20 : width
            height: screen.scaled ? Math.max(checklist.height, side.height) : checklist.height + gap + side.height

            // The seven steps.
            Rectangle {
                id: checklist
                anchors.left: parent.left
                width: content.listWidth
                height: steps.implicitHeight
                radius: 16
                gradient: Gradient {
                    GradientStop { position: 0; color: C.surfaceTop }
                    GradientStop { position: 0.5; color: C.surfaceMid }
                    GradientStop { position: 1; color: C.surfaceBottom }
                }
                border.width: 1.2
                border.color: C.alpha("#FFFFFF", 0.11)

                Column {
                    id: steps
                    width: parent.width
                    Repeater {
                        model: screen.vm.steps
                        delegate: Item {
                            id: stepRow
                            required property var modelData
                            required property int index
                            objectName: modelData.key
                            width: steps.width
                            height: Math.max(stepIcon.height, stepName.implicitHeight) + 2 * C.sz(screen.m, 12, 20, 12)
                            Accessible.role: Accessible.StaticText
                            Accessible.name: modelData.name + ", " + modelData.stateText

                            Rectangle {
                                visible: stepRow.index > 0
                                anchors.top: parent.top
                                anchors.left: parent.left
                                anchors.right: parent.right
                                height: 1
                                color: C.alpha("#FFFFFF", 0.11)
                            }
                            KitIcon {
                                id: stepIcon
                                anchors.left: parent.left
                                anchors.leftMargin: C.sz(screen.m, 14, 26, 16)
                                anchors.verticalCenter: parent.verticalCenter
                                name: stepRow.modelData.icon
                                size: C.sz(screen.m, 22, 36, 22)
                                color: screen.stateColour(stepRow.modelData.state)
                            }
                            Text {
                                id: stepName
                                anchors.left: stepIcon.right
                                anchors.leftMargin: C.sz(screen.m, 12, 18, 12)
                                anchors.right: detail.visible ? detail.left : parent.right
                                anchors.rightMargin: C.sz(screen.m, 12, 18, 12)
                                anchors.verticalCenter: parent.verticalCenter
                                font.family: Theme.textFamily
                                font.weight: 600
                                font.pixelSize: C.sz(screen.m, 17, 30, 18)
                                color: stepRow.modelData.state === "pending" ? C.muted : "#FFFFFF"
                                elide: Text.ElideRight
                                horizontalAlignment: Text.AlignLeft
                                text: stepRow.modelData.name
                            }
                            Text {
                                id: detail
                                visible: text !== ""
                                anchors.right: parent.right
                                anchors.rightMargin: C.sz(screen.m, 14, 26, 16)
                                anchors.verticalCenter: parent.verticalCenter
                                width: Math.min(implicitWidth, stepRow.width * 0.42)
                                font.family: Theme.textFamily
                                font.weight: 500
                                font.pixelSize: C.sz(screen.m, 13, 22, 14)
                                color: stepRow.modelData.failed ? "#FF5A5A" : C.muted
                                elide: Text.ElideRight
                                horizontalAlignment: Text.AlignRight
                                text: stepRow.modelData.detail
                            }
                        }
                    }
                }
            }

            // Verdict, report code and the run button.
            Column {
                id: side
                anchors.left: parent.left
                y: screen.scaled ? 0 : checklist.height + content.gap
                width: screen.scaled ? (content.width - content.gap) * 9 / 20 : content.width

                Rectangle {
                    id: verdict
                    objectName: "conn-verdict"
                    width: parent.width
                    height: verdictBody.implicitHeight + 2 * C.sz(screen.m, 16, 28, 16)
                    radius: 16
                    gradient: Gradient {
                        GradientStop { position: 0; color: C.tint(C.surfaceTop, screen.verdictColour, 0.14) }
                        GradientStop { position: 0.5; color: C.tint(C.surfaceMid, screen.verdictColour, 0.09) }
                        GradientStop { position: 1; color: C.tint(C.surfaceBottom, screen.verdictColour, 0.07) }
                    }
                    border.width: 1.5
                    border.color: C.alpha(screen.verdictColour, 0.55)
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: screen.vm.verdictTitle

                    Column {
                        id: verdictBody
                        x: C.sz(screen.m, 16, 28, 16)
                        y: C.sz(screen.m, 16, 28, 16)
                        width: parent.width - 2 * x
                        spacing: C.sz(screen.m, 10, 16, 10)
                        Row {
                            width: parent.width
                            spacing: C.sz(screen.m, 12, 18, 12)
                            KitIcon {
                                id: verdictIcon
                                anchors.verticalCenter: parent.verticalCenter
                                name: screen.vm.verdictIcon
                                size: C.sz(screen.m, 30, 56, 30)
                                color: screen.verdictColour
                            }
                            Text {
                                objectName: "conn-verdict-title"
                                anchors.verticalCenter: parent.verticalCenter
                                width: parent.width - verdictIcon.width - parent.spacing
                                font.family: Theme.textFamily
                                font.weight: 700
                                font.pixelSize: C.sz(screen.m, 20, 38, 20)
                                color: "#FFFFFF"
                                wrapMode: Text.Wrap
                                maximumLineCount: 3
                                elide: Text.ElideRight
                                horizontalAlignment: Text.AlignLeft
                                text: screen.vm.verdictTitle
                            }
                        }
                        // Progress while the check runs.
                        Row {
                            objectName: "conn-progress"
                            visible: !screen.vm.hasReport
                            width: parent.width
                            readonly property real gap: C.sz(screen.m, 4, 6, 3)
                            spacing: gap
                            Repeater {
                                model: screen.vm.segments
                                delegate: Rectangle {
                                    required property string modelData
                                    width: (verdictBody.width - 6 * parent.gap) / 7
                                    height: C.sz(screen.m, 6, 8, 5)
                                    radius: height / 2
                                    color: modelData === "done" ? Theme.accent
                                        : modelData === "running" ? C.alpha(Theme.accent, 0.45) : C.alpha("#FFFFFF", 0.14)
                                }
                            }
                        }
                        Text {
                            objectName: "conn-action"
                            visible: screen.vm.hasReport
                            width: parent.width
                            font.family: Theme.textFamily
                            font.weight: 400
                            font.pixelSize: C.sz(screen.m, 14.5, 24, 15)
                            lineHeightMode: Text.FixedHeight
                            lineHeight: Math.round(1.4 * font.pixelSize)
                            color: C.soft
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignLeft
                            text: screen.vm.verdictAction
                        }
                    }
                }

                Item { width: 1; height: screen.vm.hasReport ? C.sz(screen.m, 12, 22, 12) : 0 }

                Column {
                    objectName: "conn-report"
                    visible: screen.vm.hasReport
                    width: parent.width
                    spacing: 4
                    Accessible.role: Accessible.StaticText
                    Accessible.name: screen.texts.reportCode + ": " + screen.vm.reportCode
                    Text {
                        font.family: Theme.textFamily
                        font.weight: 500
                        font.pixelSize: C.sz(screen.m, 12.5, 19, 12.5)
                        color: C.muted
                        text: screen.texts.reportCode
                    }
                    Text {
                        objectName: "conn-code"
                        // The code reads left to right in every language and shrinks to fit.
                        LayoutMirroring.enabled: false
                        anchors.right: screen.LayoutMirroring.enabled ? parent.right : undefined
                        width: parent.width
                        font.family: Theme.textFamily
                        font.weight: 600
                        font.pixelSize: C.sz(screen.m, 17, 30, 16)
                        font.letterSpacing: 0.6
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: 8
                        color: "#FFFFFF"
                        horizontalAlignment: screen.LayoutMirroring.enabled ? Text.AlignRight : Text.AlignLeft
                        wrapMode: Text.NoWrap
                        text: screen.vm.reportCode
                    }
                }

                Item { width: 1; height: screen.scaled ? Math.max(26 * screen.m.scale, 14) : 16 }

                CinemaFocusCard {
                    id: run
                    objectName: "conn-run"
                    readonly property QtObject button: screen.vm.run
                    width: parent.width
                    height: C.sz(screen.m, 48, 80, 50)
                    card: button.card
                    tone: button.tone
                    radius: height / 2
                    reveal: true
                    Accessible.role: Accessible.Button
                    Accessible.name: button.label
                    Row {
                        anchors.centerIn: parent
                        spacing: C.sz(screen.m, 8, 14, 8)
                        KitIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: run.button.icon
                            size: C.sz(screen.m, 22, 34, 22)
                            color: run.button.enabled ? C.peach(Theme.accent) : C.muted
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            font.family: Theme.textFamily
                            font.weight: 600
                            font.pixelSize: C.sz(screen.m, 15, 26, 17)
                            color: run.button.enabled ? C.peach(Theme.accent) : C.muted
                            text: run.button.label
                        }
                    }
                }
            }
        }
    }

    // Beside the checklist when scaled, under it otherwise: the side changes in one state, as
    // two bindings that each flip an anchor pass through both or neither and leave the column
    // where it was when a window is resized across the line.
    states: State {
        name: "scaled"
        when: screen.scaled
        AnchorChanges {
            target: side
            anchors.left: undefined
            anchors.right: content.right
        }
    }
}
