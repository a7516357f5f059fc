import QtQuick
import Kerravo.Ui

CommonCard {
    id: option
    radius: 12
    Text {
        textFormat: Text.PlainText
        padding: 12
        text: option.text
        color: option.foreground
        font.pixelSize: Theme.type.bodyMedium
    }
}
