import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The first page without a session until the account pages take its place.
Page {
    objectName: "loginPlaceholder"
    background: Rectangle {
        color: Theme.surface
    }
    ColumnLayout {
        anchors.centerIn: parent
        spacing: 16
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 88
            height: 88
            radius: 44
            color: Theme.primary
            Text {
                textFormat: Text.PlainText
                anchors.centerIn: parent
                text: Icons.glyph("shield")
                font.family: Icons.fontFamily
                font.pixelSize: Theme.type.hero
                color: Theme.onPrimary
            }
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Kerravo"
            color: Theme.onSurface
            font.pixelSize: Theme.type.displaySmall
            font.weight: Font.Bold
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: Messages.text("loginTitle")
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.type.bodyLarge
        }
    }
}
