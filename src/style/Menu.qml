import QtQuick
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Controls.Material as MaterialStyle
import Kerravo.Style

// Material's menu with its shadow drawn as a picture (see Button).
MaterialStyle.Menu {
    id: control

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: control.Material.menuItemHeight

        radius: 3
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
