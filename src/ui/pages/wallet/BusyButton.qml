import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// A full-width filled button that shows a small spinner instead of its text
// while `busy`.
Button {
    id: button
    property bool busy: false
    Layout.fillWidth: true
    implicitHeight: 50
    enabled: !busy
    highlighted: true
    Material.accent: Theme.primary
    Material.elevation: 0
    contentItem: Item {
        implicitHeight: 24
        Text {
            textFormat: Text.PlainText
            anchors.centerIn: parent
            visible: !button.busy
            text: button.text
            color: Theme.onPrimary
            font.pixelSize: Theme.type.titleMedium
            font.weight: Font.DemiBold
        }
        BusyIndicator {
            anchors.centerIn: parent
            visible: button.busy
            running: visible
            width: 22
            height: 22
            Material.accent: Theme.onPrimary
        }
    }
}
