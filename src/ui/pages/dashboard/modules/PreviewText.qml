import QtQuick
import QtQuick.Controls

// A text of a module preview: strong or secondary, by the preview's theme.
Label {
    property bool dark: false
    property bool secondary: false
    color: secondary ? (dark ? Qt.rgba(1, 1, 1, 0.6) : "#8A000000") : (dark ? "white" : "#DD000000")
    font.pixelSize: secondary ? 12 : 14
    elide: Text.ElideRight
}
