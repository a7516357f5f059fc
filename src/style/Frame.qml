import QtQuick
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Controls.Material as MaterialStyle
import Kerravo.Style

// Material's frame with its shadow drawn as a picture (see Button).
MaterialStyle.Frame {
    id: control

    background: Rectangle {
        radius: 2
        color: control.Material.elevation > 0 ? control.Material.backgroundColor : "transparent"
        border.color: control.Material.frameColor

        ElevationShadow {
            z: -1
            anchors.fill: parent
            anchors.margins: -reach
            visible: control.enabled
            radius: parent.radius
            elevation: control.Material.elevation
        }
    }
}
