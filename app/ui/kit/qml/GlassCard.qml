import QtQuick
import Ombrix.Kit

// The support screen's card: the card colour with a hairline border, radius 14, no shadow.
Rectangle {
    color: Theme.glassFill
    border.width: 1
    border.color: Theme.glassBorder
    radius: Theme.glassRadius
}
