import QtQuick
import Kerravo.Ui

// The barrier under a modal popup: the scheme's scrim (black) at `level`, so
// it dims the page in light and dark alike (the style's own dims a dark page
// lighter). With `blurred` the page under it is also blurred (sigma 5),
// faded in with `blurOpacity`.
Rectangle {
    id: scrim
    property real level: 0.38
    property bool blurred: true
    property real blurOpacity: 1
    color: Theme.alpha(Theme.scrim, level)

    BlurredBackdrop {
        objectName: "backdropBlur"
        anchors.fill: parent
        z: -1
        visible: scrim.blurred && ready
        opacity: scrim.blurOpacity
        // The window's pages (`blurSource`, under its own title bar), else
        // its whole content.
        source: !scrim.blurred || !scrim.Window.window ? null
                : scrim.Window.window.blurSource !== undefined ? scrim.Window.window.blurSource
                : scrim.Window.window.contentItem
    }
}
