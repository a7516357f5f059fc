import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The purchase confirmation: the total, the coupon field (empty, or the code
// the panel refused with its reason) and, with a balance, the user's choice to
// use it. Closes with {coupon, useBalance}.
CommonDialog {
    id: dialog
    property string planName
    property string total
    property string balance
    property bool useBalance: false
    property string coupon
    property string couponError
    title: Messages.text("confirmPurchase")

    ColumnLayout {
        width: 320
        spacing: 16
        Rectangle {
            Layout.fillWidth: true
            radius: 12
            color: Theme.primary
            implicitHeight: summary.implicitHeight + 24
            ColumnLayout {
                id: summary
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 2
                Text {
                    text: Messages.text("planPurchaseTitle") + " · " + dialog.planName
                    textFormat: Text.PlainText
                    color: Theme.onPrimary
                    font.pixelSize: Theme.type.bodyMedium
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "confirmTotal"
                    text: Messages.text("totalPriceLine", [dialog.total])
                    color: Theme.onPrimary
                    font.pixelSize: Theme.type.titleLarge
                    font.weight: Font.Bold
                }
            }
        }
        TextField {
            id: coupon
            objectName: "confirmCoupon"
            Layout.fillWidth: true
            placeholderText: Messages.text("enterCoupon")
            text: dialog.coupon
        }
        Text {
            objectName: "confirmCouponError"
            // About the code it was given: typing another one clears it.
            visible: dialog.couponError.length > 0 && coupon.text.trim() === dialog.coupon.trim()
            Layout.fillWidth: true
            text: dialog.couponError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.error
            font.pixelSize: Theme.type.bodySmall
        }
        RowLayout {
            visible: dialog.balance.length > 0
            Layout.fillWidth: true
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Text {
                    text: Messages.text("paymentBalanceDeductionTitle")
                    color: Theme.onSurface
                    font.pixelSize: Theme.type.bodyMedium
                }
                Text {
                    textFormat: Text.PlainText
                    text: Messages.text("walletBalanceLine", [dialog.balance])
                    color: Theme.mutedText
                    font.pixelSize: Theme.type.bodySmall
                }
            }
            Switch {
                id: balanceSwitch
                objectName: "confirmUseBalance"
                checked: dialog.useBalance
            }
        }
    }

    actions: [
        Button {
            objectName: "confirmCancel"
            flat: true
            text: Messages.text("cancelText")
            onClicked: dialog.closeWith(undefined)
        },
        Button {
            objectName: "confirmBuy"
            highlighted: true
            text: Messages.text("confirmPurchaseBtn")
            onClicked: dialog.closeWith({ coupon: coupon.text.trim(), useBalance: balanceSwitch.checked && dialog.balance.length > 0 })
        }
    ]
}
