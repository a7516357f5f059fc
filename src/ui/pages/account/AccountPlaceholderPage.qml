import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// Stands in for a page opened from the account pages whose family is not
// part of this build: its title and the way back.
Page {
    id: page
    objectName: "accountPlaceholderPage"
    background: Rectangle {
        color: Theme.surface
    }
    header: ToolBar {
        Material.background: Theme.surface
        RowLayout {
            anchors.fill: parent
            ToolButton {
                text: Icons.glyph("arrow_back")
                font.family: Icons.fontFamily
                font.pixelSize: Theme.type.headlineMedium
                onClicked: page.StackView.view.pop()
            }
            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: page.title
                font.pixelSize: Theme.type.titleMedium
                font.weight: Font.DemiBold
                color: Theme.onSurface
            }
        }
    }
    EmptyTip {
        anchors.fill: parent
        message: page.title
    }
}
