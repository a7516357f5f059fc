import QtQuick
import Kerravo.Ui

// The expand arrow: half a turn while expanded, turning in 200 ms. Created
// expanded, it starts turned without animating.
MaterialIcon {
    id: arrow
    property bool expanded: false
    name: "expand_more"
    rotation: expanded ? 180 : 0
    Behavior on rotation {
        enabled: arrow.ready
        NumberAnimation {
            duration: 200
            easing.type: Easing.Bezier
            easing.bezierCurve: [0.4, 0.0, 0.2, 1.0, 1.0, 1.0]
        }
    }
    property bool ready: false
    Component.onCompleted: ready = true
}
