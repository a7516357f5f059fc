import QtQuick
import Kerravo.Ui

// The barrier under a modal popup: the scheme's scrim (black) at `level`, so
// it dims the page in light and dark alike (the style's own dims a dark page
// lighter).
Rectangle {
    property real level: 0.38
    color: Theme.alpha(Theme.scrim, level)
}
