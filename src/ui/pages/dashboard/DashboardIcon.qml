import QtQuick
import Kerravo.Ui

// A glyph of the Material Icons font by its code point in that font.
Text {
    property int codePoint: 0xe3f4
    property int size: 24
    text: String.fromCodePoint(codePoint)
    font.family: Icons.fontFamily
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
