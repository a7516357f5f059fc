import QtQuick
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Controls.Material as MaterialStyle
import Kerravo.Style

// Material's round button with its shadow drawn as a picture (see Button).
MaterialStyle.RoundButton {
    id: control

    background: Rectangle {
        implicitWidth: control.Material.buttonHeight
        implicitHeight: control.Material.buttonHeight

        radius: control.radius
        color: !control.enabled ? control.Material.buttonDisabledColor
            : control.checked || control.highlighted ? control.Material.highlightedButtonColor : control.Material.buttonColor

        ElevationShadow {
            z: -1
            anchors.fill: parent
            anchors.margins: -reach
            visible: control.enabled && control.Material.buttonColor.a > 0
            radius: parent.radius
            elevation: control.Material.elevation
        }

        Rectangle {
            width: parent.width
            height: parent.height
            radius: control.radius
            visible: enabled && (control.hovered || control.visualFocus)
            color: control.Material.rippleColor
        }

        Rectangle {
            width: parent.width
            height: parent.height
            radius: control.radius
            visible: control.down
            color: control.Material.rippleColor
        }
    }
}
