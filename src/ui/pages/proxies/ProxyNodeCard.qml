import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

// A node's card in a group's grid: name, up to two labels (and "+n"), the
// panel's rate badge, the node type and the delay area.
Rectangle {
    id: card
    property string name
    property string type
    // The delay as the model's shared rule serves it: band, text, colour.
    property string delayBand: "untested"
    property string delayText: ""
    property color delayColour: "transparent"
    property bool selected: false
    property var labels: []
    property string rate: ""
    signal tapped()
    signal testTapped()
    objectName: "proxyNodeCard"

    readonly property bool testing: delayBand === "testing"
    readonly property color mutedText: Theme.mutedText

    radius: 16
    color: selected ? Theme.primary : (Theme.dark ? Theme.surfaceContainer : Theme.surface)
    border.width: selected ? 3 : 1
    border.color: selected ? Theme.primary : Theme.dark ? Theme.alpha(Theme.outline, 0.2) : Theme.alpha(Theme.muted, 0.2)

    MouseArea {
        anchors.fill: parent
        onClicked: card.tapped()
    }

    Column {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 0
        Item {
            width: parent.width
            height: Math.max(32, Math.min(42, nameText.implicitHeight))
            EmojiText {
                id: nameText
                objectName: "nodeName"
                width: parent.width - (card.rate.length > 0 ? 28 : 0)
                plainText: card.name
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                font.pixelSize: Theme.type.label
                font.weight: Font.DemiBold
                lineHeight: 1.3
                color: card.selected ? Theme.onPrimary : Theme.onSurface
            }
        }
        Item { width: 1; height: 8 }
        Flow {
            width: parent.width
            spacing: 4
            visible: card.labels.length > 0
            height: visible ? implicitHeight : 0
            clip: true
            Repeater {
                model: card.labels.slice(0, 2)
                delegate: Rectangle {
                    required property string modelData
                    radius: 6
                    width: chip.implicitWidth + 12
                    height: chip.implicitHeight + 4
                    color: card.selected ? Theme.alpha(Theme.onPrimary, 0.2) : Theme.alpha(Theme.primary, Theme.dark ? 0.15 : 0.1)
                    EmojiText {
                        id: chip
                        anchors.centerIn: parent
                        plainText: modelData
                        font.pixelSize: Theme.type.tiny
                        font.weight: Font.DemiBold
                        color: card.selected ? Theme.onPrimary : Theme.accentInk
                    }
                }
            }
            Rectangle {
                visible: card.labels.length > 2
                radius: 6
                width: more.implicitWidth + 12
                height: more.implicitHeight + 4
                color: card.selected ? Theme.alpha(Theme.onPrimary, 0.15) : Theme.alpha(Theme.muted, 0.15)
                Text {
                    id: more
                    objectName: "moreLabels"
                    anchors.centerIn: parent
                    text: "+" + (card.labels.length - 2)
                    font.pixelSize: Theme.type.tiny
                    font.weight: Font.DemiBold
                    color: card.selected ? Theme.alpha(Theme.onPrimary, 0.8) : card.mutedText
                }
            }
        }
        Item { width: 1; height: 6 }
        Item {
            width: parent.width
            height: 22
            Text {
                anchors.left: parent.left
                anchors.right: delayArea.left
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                text: card.type
                elide: Text.ElideRight
                font.pixelSize: Theme.type.caption
                color: card.selected ? Theme.alpha(Theme.onPrimary, 0.8) : card.mutedText
            }
            Item {
                id: delayArea
                objectName: "delayArea"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(16, delayChip.visible ? delayChip.width : 16)
                height: 20
                MaterialIcon {
                    anchors.centerIn: parent
                    visible: card.delayBand === "untested"
                    name: "bolt"
                    size: 16
                    color: card.selected ? Theme.alpha(Theme.onPrimary, 0.7) : Theme.dark ? Theme.alpha(Theme.onSurface, 0.5) : Theme.alpha(Theme.muted, 0.7)
                }
                BusyIndicator {
                    objectName: "delaySpinner"
                    anchors.centerIn: parent
                    visible: card.testing
                    running: visible
                    width: 14
                    height: 14
                    padding: 0
                }
                Rectangle {
                    id: delayChip
                    objectName: "delayChip"
                    visible: card.delayText !== ""
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    radius: 8
                    width: delayLabel.implicitWidth + 12
                    height: delayLabel.implicitHeight + 4
                    readonly property color tone: card.selected ? Theme.onPrimary : card.delayColour
                    color: card.selected ? Theme.alpha(Theme.onPrimary, 0.2) : Theme.alpha(tone, Theme.dark ? 0.15 : 0.1)
                    Text {
                        id: delayLabel
                        anchors.centerIn: parent
                        text: Messages.follow(card.delayText)
                        font.pixelSize: Theme.type.caption
                        font.weight: Font.DemiBold
                        color: delayChip.tone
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

    Rectangle {
        objectName: "rateBadge"
        visible: card.rate.length > 0
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 6
        radius: 6
        width: rateText.implicitWidth + 8
        height: rateText.implicitHeight + 2
        color: Theme.alpha(!card.selected && Theme.dark ? Theme.surfaceContainerHighest : Theme.surface, 0.95)
        border.width: 0.5
        border.color: Theme.alpha(Theme.primary, 0.3)
        Text {
            id: rateText
            anchors.centerIn: parent
            text: card.rate
            font.pixelSize: Theme.type.micro
            font.weight: Font.Bold
            color: Theme.accentInk
        }
    }
}
