import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// What a redeemed card granted: the check mark by the title, the message,
// the reward rows and one filled Confirm.
CommonDialog {
    id: dialog
    objectName: "giftResultDialog"
    property string message
    property string templateName
    property var rows: []
    title: Messages.text("redeemSuccess")
    titleIcon: "check"

    ColumnLayout {
        width: 340
        spacing: 12
        Text {
            textFormat: Text.PlainText
            text: dialog.templateName
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.type.bodyMedium
        }
        Rectangle {
            Layout.fillWidth: true
            // The title says it was redeemed; the box is for the panel's own words.
            visible: dialog.message.length > 0
            radius: 10
            color: Theme.alpha(Theme.primary, 0.1)
            implicitHeight: messageRow.implicitHeight + 24
            RowLayout {
                id: messageRow
                anchors.fill: parent
                anchors.margins: 12
                spacing: 8
                MaterialIcon { name: "check_circle"; color: Theme.accentInk }
                Text {
                    textFormat: Text.PlainText
                    objectName: "giftMessage"
                    Layout.fillWidth: true
                    text: dialog.message
                    color: Theme.onSurface
                    font.pixelSize: Theme.type.bodyLarge
                    font.weight: Font.Medium
                    wrapMode: Text.Wrap
                }
            }
        }
        Text {
            objectName: "giftRewardsHeading"
            Layout.topMargin: 8
            visible: dialog.rows.length > 0
            text: Messages.text("gotRewardTitle")
            color: Theme.onSurface
            font.pixelSize: Theme.type.titleSmall
            font.weight: Font.DemiBold
        }
        Repeater {
            model: dialog.rows
            delegate: Rectangle {
                required property var modelData
                readonly property color tint: Theme.tone(modelData.tone, Theme.accentInk)
                Layout.fillWidth: true
                radius: 10
                color: Theme.alpha(tint, 0.1)
                border.color: Theme.alpha(tint, 0.3)
                implicitHeight: rowLayout.implicitHeight + 20
                RowLayout {
                    id: rowLayout
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 10
                    MaterialIcon { name: modelData.icon; size: 20; color: tint }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            textFormat: Text.PlainText
                            text: modelData.title
                            color: Theme.onSurfaceVariant
                            font.pixelSize: Theme.type.bodyMedium
                            font.weight: Font.Medium
                        }
                        Text {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: modelData.value
                            color: tint
                            font.pixelSize: Theme.type.bodyMedium
                            font.weight: Font.Bold
                            maximumLineCount: 3
                            elide: Text.ElideRight
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
        }
    }
    actions: [
        Button {
            objectName: "giftConfirm"
            highlighted: true
            text: Messages.text("confirm")
            onClicked: dialog.closeWith(true)
        }
    ]
}
