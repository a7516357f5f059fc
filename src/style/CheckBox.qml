import QtQuick
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Controls.Material as MaterialStyle
import Kerravo.Style
import Kerravo.Ui

// Material's check box, its ripple drawn in place by every renderer (see
// PressRipple) and its tick readable on any accent.
MaterialStyle.CheckBox {
    id: control

    // Material's indicator, its tick in the text colour for the accent it
    // sits on (the style's tick is white, lost on a light accent).
    indicator: Rectangle {
        id: box
        implicitWidth: 18
        implicitHeight: 18
        x: control.text ? (control.mirrored ? control.width - width - control.rightPadding : control.leftPadding) : control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2
        color: "transparent"
        border.color: !control.enabled ? control.Material.hintTextColor
            : control.checkState !== Qt.Unchecked ? control.Material.accentColor : control.Material.secondaryTextColor
        border.width: control.checkState !== Qt.Unchecked ? width / 2 : 2
        radius: 2
        Behavior on border.width { NumberAnimation { duration: 100; easing.type: Easing.OutCubic } }

        ColorImage {
            objectName: "checkTick"
            x: (parent.width - width) / 2
            y: (parent.height - height) / 2
            width: 14
            height: 14
            source: "qrc:/qt-project.org/imports/QtQuick/Controls/Material/images/check.png"
            fillMode: Image.PreserveAspectFit
            color: Theme.onColour(box.border.color)
            scale: control.checkState === Qt.Checked ? 1 : 0
            Behavior on scale { NumberAnimation { duration: 100 } }
        }
        Rectangle {
            x: (parent.width - width) / 2
            y: (parent.height - height) / 2
            width: 12
            height: 3
            color: Theme.onColour(box.border.color)
            scale: control.checkState === Qt.PartiallyChecked ? 1 : 0
            Behavior on scale { NumberAnimation { duration: 100 } }
        }

        PressRipple {
            x: (parent.width - width) / 2
            y: (parent.height - height) / 2
            width: 28; height: 28
            round: true

            z: -1
            anchor: control
            down: control.pressed
            active: enabled && (control.down || control.visualFocus || control.hovered)
            color: control.checked ? control.Material.highlightedRippleColor : control.Material.rippleColor
        }
    }
}
