import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

// A text of a module preview: strong or secondary, by the preview's theme.
Label {
    property bool dark: false
    property bool secondary: false
    color: secondary ? Theme.mutedText : Theme.onSurface
    font.pixelSize: secondary ? Theme.type.bodySmall : Theme.type.bodyMedium
    elide: Text.ElideRight
}
