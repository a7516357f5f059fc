import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The frame of the settings family's full pages: a bar with the back
// button and the title over the body, and the page's snack bar.
Page {
    id: frame
    property string heading
    default property alias body: content.data
    readonly property alias snackBar: snack

    background: Rectangle { color: Theme.surface }

    header: ToolBar {
        Material.background: Theme.surface
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            spacing: 4
            ToolButton {
                objectName: "pageBack"
                visible: frame.StackView.view !== null && frame.StackView.view.depth > 1
                contentItem: MaterialIcon { name: "arrow_back"; color: Theme.onSurface }
                onClicked: frame.StackView.view.pop()
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 8
                text: frame.heading
                color: Theme.onSurface
                font.pixelSize: Theme.type.titleLarge
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: Theme.hairline
        }
    }

    Item {
        id: content
        anchors.fill: parent
    }

    SnackBar {
        id: snack
        objectName: "settingsSnack"
        defaultDurationMs: 2000
    }
}
