import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The bar of the store's pushed pages: back arrow, title, actions.
Rectangle {
    id: bar
    property string title
    property list<Item> actions
    signal back()
    color: Theme.surface
    implicitHeight: 56
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 4
        anchors.rightMargin: 8
        spacing: 4
        ToolButton {
            objectName: "storeBack"
            contentItem: MaterialIcon { name: "arrow_back"; color: Theme.onSurface }
            onClicked: bar.back()
        }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: bar.title
            color: Theme.onSurface
            font.pixelSize: Theme.type.headlineSmall
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
        Row {
            spacing: 4
            data: bar.actions
        }
    }
}
