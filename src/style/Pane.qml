import QtQuick
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Controls.Material as MaterialStyle
import Kerravo.Style

// Material's pane with its shadow drawn as a picture (see Button).
MaterialStyle.Pane {
    id: control

    background: Rectangle {
        color: control.Material.backgroundColor
        radius: control.Material.elevation > 0 ? 2 : 0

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
