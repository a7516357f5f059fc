import QtQuick
import QtQuick.Layouts
import Kerravo.Ui

// A card of the payment page: a tinted icon, the title, then its content.
Rectangle {
    id: card
    property string icon
    property string title
    property color accent: Theme.accentInk
    default property alias content: body.data
    radius: 16
    color: Theme.surfaceContainerLow
    border.color: Theme.hairline
    border.width: 1
    implicitHeight: column.implicitHeight + 32
    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16
        spacing: 12
        RowLayout {
            spacing: 10
            Rectangle {
                width: 32
                height: 32
                radius: 8
                color: Theme.alpha(card.accent, 0.1)
                MaterialIcon { anchors.centerIn: parent; name: card.icon; color: card.accent }
            }
            Text {
                textFormat: Text.PlainText
                text: card.title
                color: Theme.onSurface
                font.pixelSize: Theme.type.titleMedium
                font.weight: Font.DemiBold
            }
        }
        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: 8
        }
    }
}
