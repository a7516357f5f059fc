import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kerravo.Ui
import Kerravo.Style

// The round floating button of the tab layout that tests the current group:
// it shrinks and fades away while the test starts and comes back when it
// ends; a press while a test runs is ignored, one while it moves rewinds it.
Item {
    id: button
    property ProxiesPageState pageState
    objectName: "delayTestButton"
    width: 56
    height: 56
    // 0: at rest (fully shown); 1: the forward run is complete.
    property real progress: 0
    // The progress runs through a curve that overshoots past both ends.
    readonly property real shown: Math.max(0, Math.min(1, 1 - progress))
    readonly property bool animating: forward.running || back.running

    NumberAnimation {
        id: forward
        target: button
        property: "progress"
        to: 1
        duration: 400
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0.68, -0.55, 0.265, 1.55, 1, 1]
    }
    NumberAnimation {
        id: back
        target: button
        property: "progress"
        to: 0
        duration: 400
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0.68, -0.55, 0.265, 1.55, 1, 1]
        onFinished: if (button.pageState && button.pageState.delayTesting) button.pageState.delayTestRecovered()
    }
    Connections {
        target: button.pageState
        function onDelayTestFinished() { forward.stop(); back.restart() }
    }
    Component.onDestruction: if (pageState) pageState.delayTestRemoved(animating)

    RoundButton {
        objectName: "delayTestPress"
        anchors.fill: parent
        opacity: button.shown
        scale: button.shown
        enabled: !(button.pageState && button.pageState.delayTesting)
        Material.background: button.pageState && button.pageState.delayTesting
                             ? Theme.alpha(Theme.primary, 0.6) : Theme.primary
        contentItem: Item {
            MaterialIcon {
                anchors.centerIn: parent
                visible: !(button.pageState && button.pageState.delayTesting)
                name: "bolt"
                color: Theme.onPrimary
            }
            BusyIndicator {
                anchors.centerIn: parent
                visible: button.pageState && button.pageState.delayTesting
                running: visible
                width: 24
                height: 24
                Material.accent: Theme.onPrimary
            }
        }
        onClicked: {
            if (!button.pageState)
                return
            const outcome = button.pageState.pressDelayTest(button.animating)
            if (outcome === 1) {
                forward.stop()
                back.restart()
            } else if (outcome === 2) {
                forward.restart()
            }
        }
    }
}
