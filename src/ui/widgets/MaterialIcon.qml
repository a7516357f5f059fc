import QtQuick
import Kerravo.Ui

// One glyph of the Material icon font, by name.
Text {
    property string name
    property int size: 24
    text: Icons.glyph(name)
    font.family: Icons.fontFamily
    font.pixelSize: size
    color: Theme.onSurfaceVariant
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
