import QtQuick
import Kerravo.Ui

// The title of a group of rows.
Item {
    property string title
    implicitHeight: label.implicitHeight + 32
    implicitWidth: label.implicitWidth + 24
    Text {
        id: label
        textFormat: Text.PlainText
        x: 16
        y: 24
        text: parent.title
        color: Theme.alpha(Theme.onSurfaceVariant, 204 / 255)
        font.pixelSize: Theme.type.bodyMedium
        font.weight: Font.DemiBold
    }
}
