import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

ToolButton {
    id: button
    property string glyph
    property int glyphSize: 20
    property real glyphOpacity: 1.0
    property real glyphRotation: 0
    implicitWidth: 40
    implicitHeight: 40
    padding: 0
    contentItem: Text {
        textFormat: Text.PlainText
        text: button.glyph
        font.family: Icons.fontFamily
        font.pixelSize: button.glyphSize
        color: Theme.onSurface
        opacity: button.glyphOpacity
        rotation: button.glyphRotation
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
