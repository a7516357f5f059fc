import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// A tappable card with a selected state and an optional header (icon and
// label). Plain cards carry a border; filled cards a stronger fill.
AbstractButton {
    id: card
    property bool isSelected: false
    property bool popIn: false
    property bool filled: false
    property real radius: 12
    property string label
    property string iconName
    default property alias content: body.data

    padding: 0
    hoverEnabled: true
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight
    scale: popIn ? popInBox.scaleValue : 1
    opacity: popIn ? popInBox.opacityValue : 1

    PopInBox {
        id: popInBox
        running: card.popIn
    }

    readonly property color foreground: isSelected ? Theme.onSecondaryContainer : Theme.onSurfaceVariant

    background: Rectangle {
        radius: card.radius
        color: card.filled ? (card.isSelected ? Theme.alpha(Theme.secondaryContainer, 204 / 255) : Theme.surfaceContainerHigh) : (card.isSelected ? Theme.secondaryContainer : Theme.surfaceContainerLow)
        border.width: card.filled ? 0 : 1
        border.color: {
            const active = card.hovered || card.pressed || card.visualFocus
            if (card.isSelected)
                return active ? Theme.alpha(Theme.schemePrimary, 204 / 255) : Theme.schemePrimary
            return active ? Theme.alpha(Theme.schemePrimary, 153 / 255) : Theme.surfaceContainerHighest
        }
    }

    contentItem: ColumnLayout {
        id: column
        spacing: 0
        RowLayout {
            visible: card.label.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 16
            spacing: 8
            MaterialIcon {
                visible: card.iconName.length > 0
                name: card.iconName
                size: 20
                color: Theme.onSurfaceVariant
            }
            TooltipText {
                Layout.fillWidth: true
                text: card.label
                color: Theme.onSurfaceVariant
                font.pixelSize: Theme.type.bodyMedium
                font.weight: Font.Medium
            }
        }
        Item {
            id: body
            Layout.fillWidth: true
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
}
