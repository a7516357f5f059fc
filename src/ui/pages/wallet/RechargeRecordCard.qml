import QtQuick
import QtQuick.Layouts
import Kerravo.Ui

// One recharge record: amount, bonus, credited amount, status, time and
// order number; a pending one is outlined and opens its sheet when tapped.
Rectangle {
    id: card
    required property int index
    required property string tradeNo
    required property string amount
    required property string bonus
    required property string credited
    required property string status
    required property string tone
    required property string time
    required property bool pending
    signal tapped()
    readonly property color statusColor: Theme.tone(card.tone, Theme.accentInk)

    objectName: "walletRecord" + index
    radius: 12
    color: Theme.surfaceContainer
    border.width: card.pending ? 1 : 0
    border.color: Theme.alpha(Theme.warning, 0.5)
    implicitHeight: column.implicitHeight + 32

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: Messages.text("walletRechargeLabel")
                color: Theme.onSurface
                font.pixelSize: Theme.type.titleSmall
                font.weight: Font.DemiBold
            }
            MaterialIcon { visible: card.pending; name: "touch_app"; size: 16; color: Theme.warning }
            Item { Layout.fillWidth: true }
            Rectangle {
                radius: height / 2
                color: Theme.alpha(card.statusColor, 0.1)
                implicitWidth: statusText.implicitWidth + 16
                implicitHeight: statusText.implicitHeight + 6
                Text {
                    id: statusText
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: card.status
                    color: card.statusColor
                    font.pixelSize: Theme.type.labelSmall
                    font.weight: Font.DemiBold
                }
            }
        }
        RowLayout {
            spacing: 8
            Text {
                textFormat: Text.PlainText
                text: card.amount
                color: Theme.accentInk
                font.pixelSize: Theme.type.headlineSmall
                font.weight: Font.Bold
            }
            Rectangle {
                visible: card.bonus.length > 0
                radius: 6
                color: Theme.alpha(Theme.warning, 0.15)
                implicitWidth: bonusText.implicitWidth + 12
                implicitHeight: bonusText.implicitHeight + 4
                Text {
                    id: bonusText
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: card.bonus
                    color: Theme.warning
                    font.pixelSize: Theme.type.labelSmall
                }
            }
        }
        Text {
            textFormat: Text.PlainText
            visible: text.length > 0
            text: card.credited
            color: Theme.mutedText
            font.pixelSize: Theme.type.bodySmall
        }
        RowLayout {
            Layout.fillWidth: true
            Text { textFormat: Text.PlainText; text: card.time; color: Theme.mutedText; font.pixelSize: Theme.type.bodySmall }
            Item { Layout.fillWidth: true }
            Text { textFormat: Text.PlainText; text: card.tradeNo; color: Theme.mutedText; font.pixelSize: Theme.type.bodySmall }
        }
        Text {
            visible: card.pending
            text: Messages.text("walletTapToPay")
            color: Theme.warning
            font.italic: true
            font.pixelSize: Theme.type.bodySmall
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: card.pending
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: card.tapped()
    }
}
