import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The bar of a wallet page: the way back and the title.
Rectangle {
    id: bar
    property string title
    signal back()
    color: Theme.surface
    implicitHeight: 56

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 4
        anchors.rightMargin: 16
        spacing: 4
        ToolButton {
            objectName: "walletBack"
            contentItem: MaterialIcon { name: "arrow_back"; color: Theme.onSurface }
            onClicked: bar.back()
        }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: bar.title
            color: Theme.onSurface
            font.pixelSize: Theme.type.headlineMedium
            elide: Text.ElideRight
        }
    }
}
