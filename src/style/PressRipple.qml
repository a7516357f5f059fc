import QtQuick
import QtQuick.Controls.Material.impl

// Material's ripple where the renderer draws it in place; under Qt Quick's
// software renderer a plain highlight instead: that renderer draws the
// ripple's highlight and press wave from the window's top left and outside
// every clip (a strip over the title bar, a disc as wide as the control over
// the pages, small discs in the corner).
Item {
    id: ink
    // The control's pressed state, for the wave.
    property bool down: false
    property bool active: false
    property color color
    property Item anchor: null
    property real clipRadius: 0
    // A circle (a tool button's) rather than a rectangle.
    property bool round: false
    readonly property bool software: GraphicsInfo.api === GraphicsInfo.Software

    Ripple {
        anchors.fill: parent
        visible: !ink.software
        clip: ink.clip
        clipRadius: ink.clipRadius
        pressed: ink.down
        anchor: ink.anchor
        active: ink.active
        color: ink.color
    }
    Rectangle {
        anchors.fill: parent
        visible: ink.software && ink.active
        radius: ink.round ? Math.min(width, height) / 2 : ink.clipRadius
        color: ink.color
    }
}
