import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// An action chip, or with `deletable` a keyword chip whose mark removes it.
AbstractButton {
    id: chip
    property string label
    property string iconName
    property bool deletable: false
    signal deleteRequested

    padding: 0
    hoverEnabled: true
    implicitHeight: 32
    implicitWidth: row.implicitWidth + 16
    background: Rectangle {
        radius: 8
        color: chip.hovered ? Theme.surfaceContainerHigh : "transparent"
        border.width: 1
        border.color: Theme.outlineVariant
    }
    contentItem: RowLayout {
        id: row
        spacing: 4
        anchors.leftMargin: 8
        MaterialIcon {
            visible: chip.iconName.length > 0
            name: chip.iconName
            size: 18
            Layout.leftMargin: 8
        }
        Text {
            textFormat: Text.PlainText
            Layout.leftMargin: chip.iconName.length > 0 ? 0 : 12
            Layout.rightMargin: chip.deletable ? 0 : 12
            text: chip.label
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.type.bodyMedium
            font.weight: Font.Medium
        }
        ToolButton {
            visible: chip.deletable
            implicitWidth: 24
            implicitHeight: 24
            padding: 0
            contentItem: MaterialIcon {
                name: "close"
                size: 16
            }
            onClicked: chip.deleteRequested()
        }
    }
    onClicked: if (deletable) chip.deleteRequested()
}
