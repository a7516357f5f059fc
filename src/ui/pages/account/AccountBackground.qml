import QtQuick
import Kerravo.Ui

// The account pages' background: the light gradient of the brand in light
// mode, the theme's surfaces in dark mode.
Rectangle {
    id: background
    // "diagonal" (top-left to bottom-right), "reverse" (top-right to
    // bottom-left) or "vertical".
    property string direction: "diagonal"
    readonly property real rotationAngle: direction === "vertical" ? 0 : (direction === "reverse" ? -45 : 45)

    clip: true
    color: Theme.dark ? Theme.surface : Theme.surfaceContainerLow

    Rectangle {
        anchors.centerIn: parent
        width: Math.hypot(parent.width, parent.height)
        height: width
        rotation: background.direction === "vertical" ? 0 : (background.direction === "reverse" ? 45 : -45)
        gradient: Gradient {
            GradientStop {
                position: 0
                color: Theme.dark ? Theme.surface : Theme.surfaceContainerLow
            }
            GradientStop {
                position: 0.5
                color: Theme.dark ? Theme.surfaceContainer : Theme.surfaceContainer
            }
            GradientStop {
                position: 1
                color: Theme.dark ? Theme.surfaceContainerHigh : Theme.surfaceBright
            }
        }
    }
}
