import QtQuick
import QtQuick.Layouts
import Kerravo.Ui

// A selectable choice of a settings sheet: icon and label.
CommonCard {
    id: option
    property string optionIcon
    radius: 12
    Row {
        padding: 12
        spacing: 8
        MaterialIcon {
            visible: option.optionIcon.length > 0
            name: option.optionIcon
            size: 20
            color: option.foreground
        }
        Text {
            textFormat: Text.PlainText
            text: option.text
            color: option.foreground
            font.pixelSize: Theme.type.bodyMedium
        }
    }
}
