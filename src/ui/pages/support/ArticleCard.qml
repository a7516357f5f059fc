import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// An article of the knowledge base as a card: icon, title and a chevron.
ItemDelegate {
    id: card
    objectName: "articleCard"
    property var article: ({})
    signal opened()
    onClicked: card.opened()
    background: Rectangle {
        radius: 14
        color: card.hovered ? Theme.surfaceContainer : Theme.surfaceContainerLow
        border.color: Theme.outlineVariant
    }
    contentItem: RowLayout {
        spacing: 12
        Rectangle {
            width: 40
            height: 40
            radius: 10
            color: Theme.alpha(Theme.primary, 0.12)
            MaterialIcon { anchors.centerIn: parent; name: "article"; color: Theme.accentInk }
        }
        Text {
            Layout.fillWidth: true
            text: card.article.title || ""
            textFormat: Text.PlainText
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            color: Theme.onSurface
            font.pixelSize: Theme.type.bodyLarge
        }
        MaterialIcon { name: "chevron_right"; size: 20 }
    }
}
