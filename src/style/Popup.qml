import QtQuick
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Controls.Material as MaterialStyle
import Kerravo.Style

// Material's popup with its shadow drawn as a picture (see Button).
MaterialStyle.Popup {
    id: control

    background: Rectangle {
        radius: 2
        color: control.Material.dialogColor

        ElevationShadow {
            z: -1
            anchors.fill: parent
            anchors.margins: -reach
            radius: parent.radius
            elevation: control.Material.elevation
        }
    }
}
