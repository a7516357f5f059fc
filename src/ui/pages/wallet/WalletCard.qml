import QtQuick
import QtQuick.Layouts
import Kerravo.Ui

// A rounded card of the wallet pages; its children stack in a column.
Rectangle {
    id: card
    default property alias content: column.data
    property real padding: 16
    property alias spacing: column.spacing
    color: Theme.surfaceContainer
    radius: 12
    implicitHeight: column.implicitHeight + 2 * padding
    Layout.fillWidth: true

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: card.padding
        spacing: 12
    }
}
