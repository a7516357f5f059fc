import QtQuick
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Controls.Material as MaterialStyle
import Kerravo.Style

// Material's radio button, its ripple drawn in place by every renderer (see
// PressRipple).
MaterialStyle.RadioButton {
    id: control

    indicator: RadioIndicator {
        x: control.text ? (control.mirrored ? control.width - width - control.rightPadding : control.leftPadding) : control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2
        control: control

        PressRipple {
            x: (parent.width - width) / 2
            y: (parent.height - height) / 2
            width: 28; height: 28
            round: true

            z: -1
            anchor: control
            down: control.pressed
            active: (control.down || control.visualFocus || control.hovered)
            color: control.checked ? control.Material.highlightedRippleColor : control.Material.rippleColor
        }
    }
}
