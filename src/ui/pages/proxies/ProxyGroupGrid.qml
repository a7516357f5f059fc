import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

// The node cards of one group: a fixed number of columns, every cell exactly
// the card height, 12 apart with 16 around.
GridView {
    id: grid
    property alias groupName: vm.groupName
    property int columns: 2
    property real cardHeight: 120
    property string cardType: "expand"
    objectName: "proxyGroupGrid"
    clip: true
    // Each cell carries the 12 of spacing at its right, so the last one's
    // spacing is part of the 16 at the right edge: `columns` cells fit.
    leftMargin: 16
    rightMargin: 16 - 12
    topMargin: 16
    bottomMargin: 16
    cellWidth: Math.max(1, (width - 32 + 12) / columns)
    cellHeight: cardHeight + 12
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

    ProxyGroupGridState {
        id: vm
    }
    model: vm.nodes

    delegate: Item {
        required property int index
        required property string name
        required property string type
        required property string delayBand
        required property string delayText
        required property color delayColor
        required property bool selected
        required property var labels
        required property string rate
        width: grid.cellWidth
        height: grid.cellHeight
        ProxyNodeCard {
            width: parent.width - 12
            height: grid.cardHeight
            name: parent.name
            type: parent.type
            delayBand: parent.delayBand
            delayText: parent.delayText
            delayColour: parent.delayColor
            selected: parent.selected
            labels: parent.labels
            rate: parent.rate
            onTapped: vm.tapNode(parent.index)
            onTestTapped: vm.testNode(parent.index)
        }
    }
}
