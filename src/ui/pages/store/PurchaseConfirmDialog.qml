import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The purchase confirmation: the total on the accent's gradient and the
// coupon field (empty, or the code the panel refused with its reason).
// Closes with {coupon}.
CommonDialog {
    id: dialog
    property string total
    property string coupon
    property string couponError
    title: Messages.text("confirmPurchase")
    titleIcon: "card_membership"
    surfaceColour: Theme.sheetSurfaceCool
    actionsFill: true

    ColumnLayout {
        // As wide as a narrow window allows, so both buttons keep their words.
        width: Math.min(360, Math.max(280, dialog.Window.width - 80))
        spacing: 16
        Rectangle {
            objectName: "confirmSummary"
            Layout.fillWidth: true
            radius: 12
            implicitHeight: summary.implicitHeight + 32
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Theme.primary }
                GradientStop { position: 1; color: Theme.alpha(Theme.primary, 0.8) }
            }
            RowLayout {
                id: summary
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 12
                MaterialIcon {
                    name: "workspace_premium"
                    size: 32
                    color: Theme.onAccent
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        text: Messages.text("planPurchaseTitle")
                        textFormat: Text.PlainText
                        color: Theme.onAccent
                        font.pixelSize: Theme.type.bodyMedium
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "confirmTotal"
                        text: Messages.text("totalPriceLine", [dialog.total])
                        color: Theme.onAccent
                        font.pixelSize: Theme.type.titleLarge
                        font.weight: Font.Bold
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                    }
                }
            }
        }
        TextField {
            id: coupon
            objectName: "confirmCoupon"
            Layout.fillWidth: true
            placeholderText: Messages.text("enterCoupon")
            text: dialog.coupon
            leftPadding: 44
            rightPadding: 12
            topPadding: 0
            bottomPadding: 0
            verticalAlignment: TextInput.AlignVCenter
            selectByMouse: true
            color: Theme.onSurface
            background: Rectangle {
                implicitHeight: 48
                radius: 10
                color: "transparent"
                border.width: coupon.activeFocus ? 2 : 1
                border.color: coupon.activeFocus ? Theme.primary : Theme.outline
            }
            MaterialIcon {
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                name: "local_offer"
                size: 20
                color: coupon.activeFocus ? Theme.accentInk : Theme.onSurfaceVariant
            }
        }
        Text {
            objectName: "confirmCouponError"
            // About the code it was given: typing another one clears it.
            visible: dialog.couponError.length > 0 && coupon.text.trim() === dialog.coupon.trim()
            Layout.fillWidth: true
            Layout.topMargin: -8
            text: dialog.couponError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.error
            font.pixelSize: Theme.type.bodySmall
        }
    }

    actions: [
        Button {
            objectName: "confirmCancel"
            flat: true
            outlined: true
            cornerRadius: 10
            fitLabel: true
            text: Messages.text("cancelText")
            onClicked: dialog.closeWith(undefined)
        },
        Button {
            objectName: "confirmBuy"
            highlighted: true
            cornerRadius: 10
            fitLabel: true
            text: Messages.text("confirmPurchaseBtn")
            font.pixelSize: Theme.type.titleSmall
            onClicked: dialog.closeWith({ coupon: coupon.text.trim() })
        }
    ]
}
