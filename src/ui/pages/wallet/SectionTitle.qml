import QtQuick
import QtQuick.Layouts
import Kerravo.Ui

// A section title of a wallet form.
Text {
    Layout.fillWidth: true
    Layout.topMargin: 8
    color: Theme.onSurface
    font.pixelSize: Theme.type.titleMedium
    font.weight: Font.DemiBold
    elide: Text.ElideRight
}
