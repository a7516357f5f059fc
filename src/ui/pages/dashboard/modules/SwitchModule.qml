import QtQuick
import Kerravo.Ui

// The acceleration switch: three halo rings that breathe with the 2 s pulse,
// an orbit of eight dots turned by the 20 s rotation, and the round power
// button. Outside the foreground the orbit is not built and the rings stand
// still, so a background window runs no animation frames here.
//
// The pulse and the turn advance in steps of a few per second rather than
// with every frame the window could draw: the motion is slow enough that the
// eye sees no difference, and a window drawn in software (where every frame
// repaints the whole window) stays nearly idle. Nothing moves while the
// window is hidden, minimised or behind another one, or the page is not shown.
Item {
    id: root
    objectName: "switchModule"
    property var pageState: null
    readonly property bool running: pageState ? pageState.isRunning : false
    readonly property bool foreground: pageState ? pageState.foreground : true
    readonly property bool windowShown: root.Window.window ? root.Window.window.visibility !== Window.Hidden
                                                             && root.Window.window.visibility !== Window.Minimized
                                                           : true
    readonly property bool animating: pageState ? pageState.animating && root.visible && root.windowShown : false
    readonly property color statusColor: running ? Theme.primary : Theme.muted
    // 0 to 1, forth and back in 2 s; 0 to 1 in 20 s, repeating.
    property real pulse: motion.pulse
    property real rotation: motion.turn

    implicitWidth: 240
    implicitHeight: 240

    SwitchAnimation {
        id: motion
        objectName: "switchAnimationStep"
        running: root.animating
    }

    function withAlpha(c, a) {
        return Theme.alpha(c, a)
    }

    Repeater {
        model: [
            { size: 160, still: 0.05, base: 0.05, swing: 0 },
            { size: 120, still: 0.12, base: 0.10, swing: 0.05 },
            { size: 95, still: 0.20, base: 0.15, swing: 0.10 }
        ]
        delegate: Rectangle {
            required property var modelData
            objectName: "haloRing"
            anchors.centerIn: parent
            width: modelData.size
            height: modelData.size
            radius: width / 2
            color: root.withAlpha(root.statusColor,
                                  root.foreground ? modelData.base + modelData.swing * root.pulse : modelData.still)
        }
    }

    Loader {
        objectName: "orbit"
        anchors.fill: parent
        active: root.foreground
        sourceComponent: Item {
            rotation: 360 * root.rotation
            Repeater {
                model: [
                    { angle: 0, radius: 70, phase: 0.0, color: "" },
                    { angle: 45, radius: 75, phase: 0.2, color: Theme.orbitDotColours[0] },
                    { angle: 90, radius: 72, phase: 0.4, color: Theme.orbitDotColours[1] },
                    { angle: 135, radius: 68, phase: 0.6, color: Theme.orbitDotColours[2] },
                    { angle: 180, radius: 70, phase: 0.8, color: Theme.orbitDotColours[3] },
                    { angle: 225, radius: 75, phase: 1.0, color: Theme.orbitDotColours[4] },
                    { angle: 270, radius: 68, phase: 0.3, color: Theme.orbitDotColours[5] },
                    { angle: 315, radius: 72, phase: 0.7, color: Theme.orbitDotColours[6] }
                ]
                delegate: Item {
                    required property var modelData
                    readonly property color dotColor: modelData.color === "" ? root.withAlpha(Theme.primary, 0.7)
                                                                           : modelData.color
                    readonly property real rad: modelData.angle * Math.PI / 180
                    x: root.width / 2 + Math.cos(rad) * modelData.radius - 5
                    y: root.height / 2 + Math.sin(rad) * modelData.radius - 5
                    width: 10
                    height: 10
                    scale: 0.6 + 0.4 * Math.sin(2 * Math.PI * (root.pulse + modelData.phase))
                    // The glow, then the dot.
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: root.withAlpha(parent.dotColor, 0.4 * parent.dotColor.a)
                    }
                    Rectangle {
                        anchors.centerIn: parent
                        width: 6
                        height: 6
                        radius: 3
                        color: root.withAlpha(parent.dotColor, 0.8 * parent.dotColor.a)
                    }
                }
            }
        }
    }

    // The shadow under the button (20 blur, 8 down), drawn as a soft disc.
    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: 8
        width: 80
        height: 80
        radius: 40
        color: root.withAlpha(root.running ? Theme.primary : Theme.muted, 0.25)
    }

    Rectangle {
        id: button
        objectName: "switchButton"
        anchors.centerIn: parent
        width: 70
        height: 70
        radius: 35
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { position: 0; color: root.running ? root.withAlpha(Theme.primary, 0.8) : Theme.alpha(Theme.muted, 0.7) }
            GradientStop { position: 1; color: root.running ? Theme.primary : Theme.darken(Theme.muted, 15) }
        }
        // The diagonal of the gradient, top left to bottom right.
        rotation: -45
        MaterialIcon {
            anchors.centerIn: parent
            rotation: 45
            name: "power_settings_new"
            size: 35
            // On the primary fill its own text colour; on the grey one white.
            color: root.running ? Theme.onPrimary : Theme.onAccent
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: if (root.pageState) root.pageState.toggleProxy()
        }
    }
}
