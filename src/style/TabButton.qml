import QtQuick
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Controls.Material as MaterialStyle
import Kerravo.Style

// Material's tab button, its ripple drawn in place by every renderer (see
// PressRipple).
MaterialStyle.TabButton {
    id: control

    background: PressRipple {
        implicitHeight: control.Material.touchTarget

        clip: true
        down: control.pressed
        anchor: control
        active: enabled && (control.down || control.visualFocus || control.hovered)
        color: control.Material.rippleColor
    }
}
