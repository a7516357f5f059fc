import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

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

    // The delay as the model's shared rule serves it.
    readonly property string delayBand: node.delayBand || "untested"
    readonly property string delayText: node.delayText || ""
    readonly property bool testing: delayBand === "testing"
    readonly property bool selected: node.selected === true
    readonly property bool expanded: cardType === "expand"

    radius: 12
    clip: true
    color: selected ? Theme.secondaryContainer : Theme.surfaceContainerLow
    border.width: selected ? 2 : 1
    border.color: selected ? Theme.primary : Theme.alpha(Theme.outline, 0.2)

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
            font.pixelSize: Theme.type.bodyMedium
        }
        // Expanded cards: the description line, then the delay at the start.
        EmojiText {
            objectName: "proxyCardDescription"
            visible: card.expanded
            width: parent.width
            plainText: card.node.description || card.node.type || ""
            maximumLineCount: 1
            elide: Text.ElideRight
            font.pixelSize: Theme.type.bodySmall
            opacity: 0.8
        }
        Item {
            width: parent.width
            height: 16
            TooltipText {
                objectName: "proxyCardType"
                visible: !card.expanded
                anchors.left: parent.left
                anchors.right: delayBox.left
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                text: card.node.type || ""
                font.pixelSize: Theme.type.bodySmall
                color: Theme.alpha(Theme.onSurface, 0.8)
            }
            // The test button, the ring and the result replace each other
            // with a fade-through.
            FadeThroughBox {
                id: delayBox
                objectName: "proxyCardDelayBox"
                anchors.left: card.expanded ? parent.left : undefined
                anchors.right: card.expanded ? undefined : parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: card.delayText !== "" ? Math.max(16, implicitWidth) : 16
                height: 16
                alignment: (card.expanded ? Qt.AlignLeft : Qt.AlignRight) | Qt.AlignVCenter
                contentKey: card.delayText !== "" ? "result" : card.delayBand
                contentData: ({ band: card.delayBand, text: card.delayText, color: card.node.delayColor || "transparent" })
                delegate: Component {
                    Item {
                        property var boxData: ({})
                        readonly property bool showsResult: (boxData.text || "") !== ""
                        implicitWidth: showsResult ? delayLabel.implicitWidth : 16
                        implicitHeight: 16
                        width: implicitWidth
                        height: 16
                        MaterialIcon {
                            anchors.centerIn: parent
                            visible: !parent.showsResult && parent.boxData.band === "untested"
                            name: "bolt"
                            size: 16
                        }
                        BusyIndicator {
                            objectName: "delaySpinner"
                            anchors.centerIn: parent
                            visible: !parent.showsResult && parent.boxData.band === "testing"
                            running: visible
                            width: 16
                            height: 16
                            padding: 0
                        }
                        Text {
                            id: delayLabel
                            objectName: "proxyCardDelay"
                            anchors.verticalCenter: parent.verticalCenter
                            visible: parent.showsResult
                            text: Messages.follow(parent.boxData.text || "")
                            font.pixelSize: Theme.type.labelSmall
                            font.weight: Font.Medium
                            color: parent.boxData.color || "transparent"
                        }
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -6
                    enabled: !card.testing
                    onClicked: card.testTapped()
                }
            }
        }
    }

    // The node the user pinned in an automatic group.
    Rectangle {
        objectName: "pinnedBadge"
        visible: card.node.pinned === true
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 8
        width: 24
        height: 24
        radius: 12
        color: Theme.secondaryContainer
        CheckBadge {
            anchors.centerIn: parent
            width: 16
            height: 16
        }
    }
}
