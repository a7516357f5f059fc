import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// One notice of the announcements page: picture, badge, title, preview, age
// and "View Details"; a tap anywhere opens it.
Rectangle {
    id: card
    objectName: "noticeCard"
    property var notice: ({})
    signal opened()

    implicitHeight: column.implicitHeight
    radius: 16
    color: Theme.surfaceContainerLow
    border.color: Theme.outlineVariant
    border.width: 1
    clip: true

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0
        NetImage {
            Layout.fillWidth: true
            Layout.preferredHeight: 160
            visible: !!card.notice.hasImage
            source: card.notice.imgUrl || ""
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 8
            Rectangle {
                objectName: "importantBadge"
                visible: !!card.notice.important
                implicitWidth: badgeRow.implicitWidth + 12
                implicitHeight: badgeRow.implicitHeight + 4
                radius: 6
                color: Theme.danger
                RowLayout {
                    id: badgeRow
                    anchors.centerIn: parent
                    spacing: 4
                    MaterialIcon { name: "new_releases"; size: 14; color: Theme.onAccent }
                    Text { text: Messages.text("noticeImportant"); color: Theme.onAccent; font.pixelSize: Theme.type.labelSmall; font.bold: true }
                }
            }
            Text {
                objectName: "noticeCardTitle"
                Layout.fillWidth: true
                text: card.notice.title || ""
                textFormat: Text.PlainText
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                color: Theme.onSurface
                font.pixelSize: Theme.type.titleMedium
                font.bold: true
            }
            Text {
                objectName: "noticePreview"
                Layout.fillWidth: true
                text: (card.notice.preview || "").replace(/\n/g, "<br>")
                // Tags are gone from the preview; its character references draw.
                textFormat: Text.StyledText
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                color: Theme.onSurfaceVariant
                font.pixelSize: Theme.type.bodyMedium
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 4
                Text {
                    textFormat: Text.PlainText
                    objectName: "noticeAge"
                    Layout.fillWidth: true
                    text: card.notice.age || ""
                    color: Theme.onSurfaceVariant
                    font.pixelSize: Theme.type.bodySmall
                }
                Text {
                    text: Messages.text("viewDetails") + " →"
                    color: Theme.accentInk
                    font.pixelSize: Theme.type.bodySmall
                }
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: card.opened()
    }
}
