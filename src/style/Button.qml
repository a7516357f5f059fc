import QtQuick
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Controls.Material as MaterialStyle
import Kerravo.Style

// Material's button, its raised look drawn without a shader effect: the
// shadow is a picture under the background (ElevationShadow), so every
// renderer draws the button, Qt Quick's software renderer too.
MaterialStyle.Button {
    id: control

    background: Rectangle {
        implicitWidth: 64
        implicitHeight: control.Material.buttonHeight

        radius: 2
        color: !control.enabled ? control.Material.buttonDisabledColor :
                control.highlighted ? (control.checked ? control.Material.highlightedCheckedButtonColor :
                control.Material.highlightedButtonColor) : control.Material.buttonColor

        // Flat (transparent) buttons cast no shadow.
        ElevationShadow {
            z: -1
            anchors.fill: parent
            anchors.margins: -reach
            visible: control.enabled && control.Material.buttonColor.a > 0
            radius: parent.radius
            elevation: control.Material.elevation
        }

        PaddedRectangle {
            y: parent.height - 4
            width: parent.width
            height: 4
            radius: 2
            topPadding: -2
            clip: true
            visible: control.checkable && (!control.highlighted || control.flat)
            color: control.checked && control.enabled ? control.Material.accentColor : control.Material.secondaryTextColor
        }

        Ripple {
            clipRadius: 2
            width: parent.width
            height: parent.height
            pressed: control.pressed
            anchor: control
            active: enabled && (control.down || control.visualFocus || control.hovered)
            color: control.flat && control.highlighted ? control.Material.highlightedRippleColor : control.Material.rippleColor
        }
    }
}
