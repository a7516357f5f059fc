import QtQuick
import Kerravo.Ui

// One icon of the modules by name.
Text {
    property string name
    property int size: 20
    text: DashboardModulesUi.glyph(name)
    font.family: Icons.fontFamily
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
