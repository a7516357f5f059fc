import QtQuick
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Controls.Material as MaterialStyle
import Kerravo.Style
import Kerravo.Ui

// Material's round button with its shadow drawn as a picture, and the label
// of a filled one in the theme's colour for text on that fill (see Button).
MaterialStyle.RoundButton {
    id: control

    readonly property color fillColour: !control.enabled ? control.Material.buttonDisabledColor
        : control.checked || control.highlighted ? control.Material.highlightedButtonColor : control.Material.buttonColor
    readonly property color labelColour: !control.enabled ? control.Material.hintTextColor :
        control.flat && control.highlighted ? control.Material.accentColor :
        control.highlighted ? Theme.onColour(control.fillColour) : control.Material.foreground

    icon.color: control.labelColour

    contentItem: IconLabel {
        spacing: control.spacing
        mirrored: control.mirrored
        display: control.display

        icon: control.icon
        text: control.text
        font: control.font
        color: control.labelColour
    }

    background: Rectangle {
        implicitWidth: control.Material.buttonHeight
        implicitHeight: control.Material.buttonHeight

        radius: control.radius
        color: control.fillColour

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
