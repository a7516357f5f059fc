import QtQuick
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Controls.Material as MaterialStyle
import Kerravo.Style

// Material's tool bar with its shadow drawn as a picture (see Button).
MaterialStyle.ToolBar {
    id: control

    background: Rectangle {
        implicitHeight: 48
        color: control.Material.toolBarColor

        ElevationShadow {
            z: -1
            anchors.fill: parent
            anchors.margins: -reach
            fullWidth: true
            elevation: control.Material.elevation
        }
    }
}
