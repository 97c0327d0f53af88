import QtQuick
import Ombrix.Kit
import "qrc:/ui/kit/qml"
import "PlaylistsColors.js" as C

// One playlist row (PlaylistCardModel decides): monogram, name and host, the type, default and
// in-use chips, the status line of the playlist in use, and the more button at the end.
Item {
    id: root
    required property QtObject row
    property var m: null

    readonly property bool scaled: m ? m.scaled : false
    readonly property real gap: C.sz(m, 14, 22, 12)
    readonly property real mono: scaled ? C.sz(m, 44, 68, 44) : 44
    readonly property real padV: C.sz(m, 12, 20, 14)
    readonly property real moreSize: m ? m.moreSize : 44

    objectName: "playlist-row-" + row?.playlistId
    implicitHeight: Math.max(mono, content.implicitHeight) + 2 * padV

    CinemaFocusCard {
        id: card
        objectName: "playlist-card-" + root.row?.playlistId
        anchors.fill: parent
        card: root.row?.card ?? null
        tone: "card"
        selected: root.row?.inUse === true
        reveal: true
        radius: 16
        padStart: C.sz(root.m, 14, 26, 16)
        padEnd: root.m ? root.m.endSlot : 64
        padTop: root.padV
        padBottom: root.padV
        onSecondary: root.row?.requestMore()
        Accessible.role: Accessible.Button
        Accessible.name: root.row?.semanticLabel ?? ""

        Item {
            anchors.fill: parent

            PlaylistMonogram {
                id: monogram
                objectName: "playlist-monogram-" + root.row?.playlistId
                anchors.left: parent.left
                anchors.top: parent.top
                size: root.mono
                initial: root.row?.initial ?? ""
                highlight: root.row?.inUse === true
            }
            Item {
                id: content
                anchors.left: monogram.right
                anchors.leftMargin: root.gap
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                implicitHeight: root.scaled ? Math.max(texts.implicitHeight, side.implicitHeight)
                                            : texts.implicitHeight + 8 + chips.implicitHeight
                                              + (status.visible ? 6 + status.implicitHeight : 0)
                height: implicitHeight

                Column {
                    id: texts
                    anchors.left: parent.left
                    anchors.top: parent.top
                    width: root.scaled ? (parent.width - root.gap) * 11 / 20 : parent.width
                    spacing: 2
                    PlaylistsText {
                        width: parent.width
                        m: root.m
                        kind: "name"
                        text: root.row?.name ?? ""
                        maximumLineCount: 1
                    }
                    PlaylistsText {
                        width: parent.width
                        visible: (root.row?.hostLabel ?? "") !== ""
                        m: root.m
                        kind: "host"
                        text: root.row?.hostLabel ?? ""
                        maximumLineCount: 1
                        // A host name always reads left to right, from the start.
                        horizontalAlignment: root.LayoutMirroring.enabled ? Text.AlignRight : Text.AlignLeft
                        LayoutMirroring.enabled: false
                    }
                }
                Column {
                    id: side
                    anchors.left: parent.left
                    anchors.top: texts.bottom
                    anchors.topMargin: root.scaled ? 0 : 8
                    width: root.scaled ? (parent.width - root.gap) * 9 / 20 : parent.width
                    spacing: root.scaled ? C.sz(root.m, 6, 10, 6) : 6

                    Item {
                        id: chips
                        width: parent.width
                        implicitHeight: chipRow.implicitHeight
                        height: implicitHeight
                        // A wrapping row: as wide as its chips while they fit on one line
                        // (so it can sit at the end), the card's width once they wrap.
                        Flow {
                            id: chipRow
                            readonly property real natural: {
                                let w = 0, n = 0
                                for (let i = 0; i < children.length; ++i) {
                                    if (!children[i].visible) continue
                                    w += children[i].implicitWidth
                                    ++n
                                }
                                return w + Math.max(0, n - 1) * spacing
                            }
                            width: Math.min(parent.width, natural)
                            anchors.left: parent.left
                            spacing: C.sz(root.m, 6, 10, 6)
                            PlaylistChip {
                                m: root.m
                                label: root.row?.typeLabel ?? ""
                                colour: "#D2CADF"
                                ltr: true
                            }
                            PlaylistChip {
                                visible: root.row?.isDefault === true
                                m: root.m
                                label: root.row?.defaultLabel ?? ""
                                colour: "#E2B93B"
                                icon: "star"
                            }
                            PlaylistChip {
                                objectName: "playlist-inuse-" + root.row?.playlistId
                                visible: root.row?.inUse === true
                                m: root.m
                                label: root.row?.inUseLabel ?? ""
                                colour: C.peach(Theme.accent)
                                tintColour: Theme.accent
                                hasDot: true
                                dot: Theme.accent
                            }
                        }
                    }
                    PlaylistStatusLine {
                        id: status
                        objectName: "playlist-status-" + root.row?.playlistId
                        visible: root.row?.showStatus === true
                        width: parent.width
                        m: root.m
                        word: root.row?.statusWord ?? ""
                        summary: root.row?.statusSummary ?? ""
                        colour: root.row?.statusColour ?? "transparent"
                        alignEnd: root.scaled
                    }
                }
            }
        }
    }

    // One column on the phone and narrow windows; side by side, centred, when scaled. The
    // anchors that differ change together in one state (bindings that each flip an anchor pass
    // through layouts with both or neither set, where the items stay wherever they were), so a
    // card first laid out at one size and then at the other, or a window resized across the
    // line, comes out the same as one drawn at that size from the start.
    states: State {
        name: "scaled"
        when: root.scaled
        AnchorChanges {
            target: monogram
            anchors.top: undefined
            anchors.verticalCenter: monogram.parent.verticalCenter
        }
        AnchorChanges {
            target: texts
            anchors.top: undefined
            anchors.verticalCenter: content.verticalCenter
        }
        AnchorChanges {
            target: side
            anchors.left: undefined
            anchors.top: undefined
            anchors.right: content.right
            anchors.verticalCenter: content.verticalCenter
        }
        AnchorChanges {
            target: chipRow
            anchors.left: undefined
            anchors.right: chips.right
        }
    }

    CinemaFocusCard {
        id: more
        objectName: "playlist-more-" + root.row?.playlistId
        anchors.right: parent.right
        anchors.rightMargin: root.m ? root.m.moreInset : 10
        anchors.verticalCenter: parent.verticalCenter
        width: root.moreSize
        height: root.moreSize
        card: root.row?.more ?? null
        tone: "raised"
        radius: root.moreSize / 2
        reveal: true
        Accessible.role: Accessible.Button
        Accessible.name: root.row?.moreLabel ?? ""

        KitIcon {
            anchors.centerIn: parent
            name: "more_vert"
            size: root.moreSize * 0.46
            color: "#FFFFFF"
        }
    }
}
