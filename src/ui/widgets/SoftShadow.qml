import QtQuick

// A soft shadow behind a rounded shape: rings of the colour fading out over
// `blur` pixels around the shape, moved by `offsetX`/`offsetY`. Place it
// under the shape, filling the same box.
Item {
    id: shadow
    property color color: "black"
    property real radius: 0
    property real blur: 12
    property real spread: 0
    property real offsetX: 0
    property real offsetY: 4
    // Steps of the fade; more is smoother and costs more items.
    property int steps: 6

    Repeater {
        model: shadow.steps
        delegate: Rectangle {
            required property int index
            // The ring's distance out of the shape, outermost first.
            readonly property real grow: shadow.spread + shadow.blur * (1 - index / shadow.steps)
            x: shadow.offsetX - grow
            y: shadow.offsetY - grow
            width: shadow.width + 2 * grow
            height: shadow.height + 2 * grow
            radius: shadow.radius + grow
            // The rings stack, so the middle holds the colour's own alpha.
            color: Qt.rgba(shadow.color.r, shadow.color.g, shadow.color.b, shadow.color.a / shadow.steps)
        }
    }
}
