import QtQuick
import QtQuick.Controls
import Kerravo.Ui

// A node's card in the list layout: name, type (or description) and delay;
// framed when the group uses the node.
Rectangle {
    id: card
    property var node: ({})
    property string groupName
    property string groupType
    property string testUrl
    property string cardType: "expand"
    signal tapped()
    signal testTapped()
    objectName: "proxyCard"

    readonly property var delay: node.delay
    readonly property bool hasDelay: delay !== undefined && delay !== null
    readonly property bool selected: node.selected === true
    readonly property color delayColour: !hasDelay ? "transparent"
                                         : delay < 0 || delay >= 800 ? "#FFF44336"
                                         : delay >= 500 ? "#FFFF9800" : "#FF4CAF50"

    radius: 12
    clip: true
    color: selected ? Theme.secondaryContainer : Theme.surfaceContainerLow
    border.width: selected ? 2 : 1
    border.color: selected ? Theme.primary : Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, 0.2)

    MouseArea {
        anchors.fill: parent
        onClicked: card.tapped()
    }

    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        EmojiText {
            objectName: "proxyCardName"
            width: parent.width
            plainText: card.node.name || ""
            maximumLineCount: card.cardType === "min" ? 1 : 2
            wrapMode: Text.Wrap
            font.pixelSize: 14
        }
        Item {
            width: parent.width
            height: 16
            Text {
                anchors.left: parent.left
                anchors.right: delayBox.left
                anchors.verticalCenter: parent.verticalCenter
                text: card.node.type || ""
                elide: Text.ElideRight
                font.pixelSize: 12
                color: Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.8)
            }
            Item {
                id: delayBox
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: card.hasDelay && card.delay !== 0 ? delayLabel.implicitWidth : 16
                height: 16
                MaterialIcon {
                    anchors.centerIn: parent
                    visible: !card.hasDelay
                    name: "bolt"
                    size: 16
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    visible: card.hasDelay && card.delay === 0
                    running: visible
                    width: 16
                    height: 16
                }
                Text {
                    id: delayLabel
                    objectName: "proxyCardDelay"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: card.hasDelay && card.delay !== 0
                    text: !visible ? "" : card.delay < 1 ? "Timeout" : card.delay + " ms"
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: card.delayColour
                }
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -6
                    enabled: !(card.hasDelay && card.delay === 0)
                    onClicked: card.testTapped()
                }
            }
        }
    }
}
