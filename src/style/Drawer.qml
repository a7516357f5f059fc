import QtQuick
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Controls.Material as MaterialStyle
import Kerravo.Style

// Material's drawer with its shadow drawn as a picture (see Button).
MaterialStyle.Drawer {
    id: control

    background: Rectangle {
        color: control.Material.dialogColor

        Rectangle {
            readonly property bool horizontal: control.edge === Qt.LeftEdge || control.edge === Qt.RightEdge
            width: horizontal ? 1 : parent.width
            height: horizontal ? parent.height : 1
            color: control.Material.dividerColor
            x: control.edge === Qt.LeftEdge ? parent.width - 1 : 0
            y: control.edge === Qt.TopEdge ? parent.height - 1 : 0
            visible: !control.dim && control.Material.elevation === 0
        }

        ElevationShadow {
            z: -1
            anchors.fill: parent
            anchors.margins: -reach
            visible: control.position > 0
            fullHeight: true
            elevation: control.Material.elevation
        }
    }
}
