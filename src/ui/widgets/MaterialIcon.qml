import QtQuick
import QtQuick.Shapes
import Kerravo.Ui

// One icon by name: a glyph of the Material icon font, or, for the icons the
// font lacks, the path of its SVG in assets/icons, filled with `color`.
Item {
    id: icon
    property string name
    property int size: 24
    property color color: Theme.onSurfaceVariant
    readonly property string svgPath: Icons.svgPath(name)

    implicitWidth: size
    implicitHeight: size

    Text {
        textFormat: Text.PlainText
        anchors.centerIn: parent
        visible: icon.svgPath.length === 0
        text: visible ? Icons.glyph(icon.name) : ""
        font.family: Icons.fontFamily
        font.pixelSize: icon.size
        color: icon.color
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    Shape {
        anchors.centerIn: parent
        visible: icon.svgPath.length > 0
        width: 24
        height: 24
        scale: icon.size / 24
        ShapePath {
            strokeWidth: -1
            fillColor: icon.color
            fillRule: ShapePath.WindingFill
            PathSvg {
                path: icon.svgPath
            }
        }
    }
}
