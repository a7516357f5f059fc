import QtQuick
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Controls.Material as MaterialStyle
import Kerravo.Style
import Kerravo.Ui

// Material's button, its raised look drawn without a shader effect: the
// shadow is a picture under the background (ElevationShadow), so every
// renderer draws the button, Qt Quick's software renderer too. A filled
// (highlighted) button writes its label in the theme's colour for text on
// that fill: the style's own is always white, which vanishes on the light
// accent of a dark scheme or on a yellow seed.
MaterialStyle.Button {
    id: control
    // The style's corner; a dialog's own buttons may round theirs more.
    property real cornerRadius: 2
    // A flat button framed by the theme's outline.
    property bool outlined: false
    // A label wider than the button shrinks to fit (down to 11 pixels)
    // instead of being cut short: for buttons that share a narrow row.
    property bool fitLabel: false
    TextMetrics {
        id: labelMetrics
        font: control.font
        text: control.fitLabel ? control.text : ""
    }
    // Only a fitting label reads the button's width (which the label's own
    // width sets where nothing else does).
    readonly property font labelFont: {
        if (!control.fitLabel)
            return control.font
        const room = control.availableWidth - (control.icon.name || control.icon.source.toString() ? control.icon.width + control.spacing : 0)
        if (labelMetrics.advanceWidth <= room || room <= 0 || control.font.pixelSize <= 0)
            return control.font
        const size = Math.max(11, Math.floor(control.font.pixelSize * room / labelMetrics.advanceWidth))
        return Qt.font({ family: control.font.family, weight: control.font.weight, pixelSize: size,
                         capitalization: control.font.capitalization, letterSpacing: control.font.letterSpacing })
    }

    readonly property color fillColour: !control.enabled ? control.Material.buttonDisabledColor :
        control.highlighted ? (control.checked ? control.Material.highlightedCheckedButtonColor :
        control.Material.highlightedButtonColor) : control.Material.buttonColor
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
        font: control.labelFont
        color: control.labelColour
    }

    background: Rectangle {
        implicitWidth: 64
        implicitHeight: control.Material.buttonHeight

        radius: control.cornerRadius
        color: control.fillColour
        border.width: control.outlined ? 1 : 0
        border.color: Theme.outline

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

        PressRipple {
            clipRadius: control.cornerRadius
            width: parent.width
            height: parent.height
            down: control.pressed
            anchor: control
            active: enabled && (control.down || control.visualFocus || control.hovered)
            color: control.flat && control.highlighted ? control.Material.highlightedRippleColor : control.Material.rippleColor
        }
    }
}
