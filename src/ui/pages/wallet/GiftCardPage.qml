import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// Gift-card redemption: the code, Redeem Now, and the instructions.
PageScaffold {
    id: page
    objectName: "giftCardPage"
    pageLabel: "giftCard"
    title: Messages.text("giftCardRedeemTitle")
    backgroundColor: Theme.surface
    backVisible: true

    GiftCardPageState {
        id: vm
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        clip: true
        contentWidth: availableWidth
        ColumnLayout {
            width: Math.min(scroll.availableWidth, 640)
            x: (scroll.availableWidth - width) / 2
            spacing: 24
            Item { implicitHeight: 8 }
            // The heading wraps within the page: a long title never widens it.
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                spacing: 8
                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 72
                    implicitHeight: 72
                    radius: 36
                    gradient: Gradient {
                        GradientStop { position: 0; color: Theme.primary }
                        GradientStop { position: 1; color: Theme.alpha(Theme.primary, 0.7) }
                    }
                    MaterialIcon { anchors.centerIn: parent; name: "card_giftcard"; size: 36; color: Theme.onPrimary }
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: Messages.text("giftCardRedeemTitle")
                    color: Theme.onSurface
                    font.pixelSize: Theme.type.headlineSmall
                    font.weight: Font.Bold
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: Messages.text("giftCardRedeemSubtitle")
                    color: Theme.onSurfaceVariant
                    font.pixelSize: Theme.type.bodyMedium
                }
            }
            WalletCard {
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Text {
                    text: Messages.text("redeemCode")
                    color: Theme.onSurface
                    font.pixelSize: Theme.type.titleSmall
                    font.weight: Font.DemiBold
                }
                TextField {
                    id: codeField
                    objectName: "giftCode"
                    Layout.fillWidth: true
                    placeholderText: Messages.text("enterRedeemCodeHint")
                    font.family: "Courier"
                    font.letterSpacing: 1
                    inputMethodHints: Qt.ImhUppercaseOnly | Qt.ImhNoPredictiveText
                    text: vm.code
                    rightPadding: clearButton.visible ? clearButton.width + 8 : 8
                    onTextEdited: vm.code = text
                    onAccepted: vm.submitFromKeyboard()
                    ToolButton {
                        id: clearButton
                        objectName: "giftClear"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        visible: vm.hasCode
                        contentItem: MaterialIcon { name: "clear"; size: 20 }
                        onClicked: vm.clearCode()
                    }
                }
                BusyButton {
                    objectName: "giftRedeem"
                    text: Messages.text("redeemNow")
                    busy: vm.isRedeeming
                    onClicked: vm.redeem()
                }
            }
            WalletCard {
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                RowLayout {
                    spacing: 8
                    Rectangle {
                        implicitWidth: 32
                        implicitHeight: 32
                        radius: 8
                        color: Theme.alpha(Theme.primary, 0.1)
                        MaterialIcon { anchors.centerIn: parent; name: "info"; size: 18; color: Theme.accentInk }
                    }
                    Text {
                        text: Messages.text("instructions")
                        color: Theme.onSurface
                        font.pixelSize: Theme.type.titleSmall
                        font.weight: Font.DemiBold
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: ["instruction1", "instruction2", "instruction3", "instruction4"]
                        .map(k => "• " + Messages.text(k)).join("\n")
                    color: Theme.onSurfaceVariant
                    font.pixelSize: Theme.type.bodyMedium
                    lineHeight: 1.4
                    wrapMode: Text.Wrap
                }
            }
            Item { implicitHeight: 16 }
        }
    }
}
