import QtQuick
import QtQuick.Controls
import Kerravo.Ui

// A node's card in a group's grid: name, up to two labels (and "+n"), the
// panel's rate badge, the node type and the delay area.
Rectangle {
    id: card
    property string name
    property string type
    property var delay
    property bool selected: false
    property var labels: []
    property string rate: ""
    signal tapped()
    signal testTapped()
    objectName: "proxyNodeCard"

    readonly property bool hasDelay: delay !== undefined && delay !== null
    readonly property color delayColour: !hasDelay ? "transparent"
                                         : delay < 1 || delay >= 800 ? "#FFF44336"
                                         : delay >= 500 ? "#FFFF9800" : "#FF4CAF50"
    readonly property color mutedText: Theme.dark ? Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.7) : "#FF757575"

    radius: 16
    color: selected ? Theme.primary : (Theme.dark ? Theme.surfaceContainer : "#FFFFFFFF")
    border.width: selected ? 3 : 1
    border.color: selected ? Theme.primary : Theme.dark ? Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, 0.2) : Qt.rgba(0.62, 0.62, 0.62, 0.2)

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
                font.pixelSize: 13
                font.weight: Font.DemiBold
                lineHeight: 1.3
                color: card.selected ? "white" : Theme.dark ? Theme.onSurface : "#FF212121"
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
                    color: card.selected ? Qt.rgba(1, 1, 1, 0.2) : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, Theme.dark ? 0.15 : 0.1)
                    EmojiText {
                        id: chip
                        anchors.centerIn: parent
                        plainText: modelData
                        font.pixelSize: 9
                        font.weight: Font.DemiBold
                        color: card.selected ? "white" : Theme.primary
                    }
                }
            }
            Rectangle {
                visible: card.labels.length > 2
                radius: 6
                width: more.implicitWidth + 12
                height: more.implicitHeight + 4
                color: card.selected ? Qt.rgba(1, 1, 1, 0.15) : Qt.rgba(0.5, 0.5, 0.5, 0.15)
                Text {
                    id: more
                    objectName: "moreLabels"
                    anchors.centerIn: parent
                    text: "+" + (card.labels.length - 2)
                    font.pixelSize: 9
                    font.weight: Font.DemiBold
                    color: card.selected ? Qt.rgba(1, 1, 1, 0.8) : card.mutedText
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
                font.pixelSize: 10
                color: card.selected ? Qt.rgba(1, 1, 1, 0.8) : card.mutedText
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
                    visible: !card.hasDelay
                    name: "bolt"
                    size: 16
                    color: card.selected ? Qt.rgba(1, 1, 1, 0.7) : Theme.dark ? Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.5) : "#FFBDBDBD"
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    visible: card.hasDelay && card.delay === 0
                    running: visible
                    width: 14
                    height: 14
                }
                Rectangle {
                    id: delayChip
                    objectName: "delayChip"
                    visible: card.hasDelay && card.delay !== 0
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    radius: 8
                    width: delayText.implicitWidth + 12
                    height: delayText.implicitHeight + 4
                    readonly property color tone: card.selected ? "white" : card.delayColour
                    color: card.selected ? Qt.rgba(1, 1, 1, 0.2) : Qt.rgba(tone.r, tone.g, tone.b, Theme.dark ? 0.15 : 0.1)
                    Text {
                        id: delayText
                        anchors.centerIn: parent
                        text: !card.hasDelay ? "" : card.delay < 1 ? "Timeout" : card.delay + "ms"
                        font.pixelSize: 10
                        font.weight: Font.DemiBold
                        color: delayChip.tone
                    }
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

    Rectangle {
        objectName: "rateBadge"
        visible: card.rate.length > 0
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 6
        radius: 6
        width: rateText.implicitWidth + 8
        height: rateText.implicitHeight + 2
        color: !card.selected && Theme.dark ? Qt.rgba(0.26, 0.26, 0.26, 0.95) : Qt.rgba(1, 1, 1, 0.95)
        border.width: 0.5
        border.color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.3)
        Text {
            id: rateText
            anchors.centerIn: parent
            text: card.rate
            font.pixelSize: 8
            font.weight: Font.Bold
            color: Theme.primary
        }
    }
}
