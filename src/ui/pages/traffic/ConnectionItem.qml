import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// One connection or request: the address and its age, the process and the
// traffic, and a chip per proxy of the chain (a tap adds it as a keyword).
// Its height is given by the page, never taken from its content.
ItemDelegate {
    id: item
    property string addressLine
    property string timeAgo
    property string sourceLine
    property var chains: []
    property real chipRowHeight: 36
    property bool closable: false
    signal keywordClicked(string keyword)
    signal closeClicked()
    signal opened()

    leftPadding: 16
    rightPadding: 16
    topPadding: 4
    bottomPadding: 4
    onClicked: item.opened()

    contentItem: ColumnLayout {
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                objectName: "connectionAddress"
                Layout.fillWidth: true
                text: item.addressLine
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.onSurface
                font.pixelSize: Theme.type.bodyLarge
            }
            Text {
                text: item.timeAgo
                color: Theme.alpha(Theme.onSurface, 0.6)
                font.pixelSize: Theme.type.bodySmall
            }
        }
        Item { implicitHeight: 6 }
        Text {
            objectName: "connectionSource"
            Layout.fillWidth: true
            text: item.sourceLine
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.type.bodyMedium
        }
        Item { implicitHeight: 8 }
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: item.chipRowHeight
            spacing: 8
            ListView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                orientation: ListView.Horizontal
                spacing: 6
                clip: true
                interactive: contentWidth > width
                model: item.chains
                delegate: CommonChip {
                    required property string modelData
                    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                    label: modelData
                    onClicked: item.keywordClicked(modelData)
                }
            }
            ToolButton {
                objectName: "closeConnection"
                visible: item.closable
                padding: 0
                implicitWidth: 32
                implicitHeight: 32
                contentItem: MaterialIcon { name: "block"; size: 20 }
                onClicked: item.closeClicked()
            }
        }
    }
}
