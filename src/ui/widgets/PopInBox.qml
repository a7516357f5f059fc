import QtQuick
import Kerravo.Ui

// The pop-in entrance: 300 ms, ease-in-out; opaque after the first 30 %, the
// scale from 0.7 with the decelerate curve.
QtObject {
    id: box
    property bool running: true
    property real progress: 0
    readonly property real opacityValue: PopIn.opacityAt(progress)
    readonly property real scaleValue: PopIn.scaleAt(progress)
    property NumberAnimation animation: NumberAnimation {
        target: box
        property: "progress"
        from: 0
        to: 1
        duration: 300
        easing.type: Easing.InOutCubic
        running: box.running
    }
}
