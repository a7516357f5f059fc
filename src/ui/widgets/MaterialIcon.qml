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

    // Made only for the icons drawn from a path, and only while the icon
    // is in a window: a shape taken out of the scene and put back (a page
    // that leaves the screen and returns) is made anew.
    Loader {
        anchors.centerIn: parent
        width: 24
        height: 24
        scale: icon.size / 24
        active: icon.svgPath.length > 0 && icon.Window.window !== null
        sourceComponent: Shape {
            width: 24
            height: 24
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
}
