import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// Paying one unpaid order: the summary as the panel charges it, the balance
// and a coupon applied through the panel, the methods and the pay button.
PageScaffold {
    id: page
    objectName: "paymentPage"
    pageLabel: "payment"
    title: Messages.text("paymentSelectMethodTitle")
    backVisible: true
    property var order: ({})
    property string planName

    function back() {
        if (page.StackView.view && page.StackView.view.depth > 1)
            page.StackView.view.pop()
    }

    PaymentPageState {
        id: vm
        order: page.order
        planName: page.planName
        onClosePage: page.back()
        onShowOrderHistory: if (page.StackView.view) page.StackView.view.replace(AccountUi.pageUrl("pages/store/OrderHistoryPage.qml"))
        onSettled: if (page.StackView.view) page.StackView.view.pop(null)
    }

    BusyIndicator {
        anchors.centerIn: parent
        visible: vm.loading
        running: vm.loading
    }

    Flickable {
        id: body
        anchors.fill: parent
        visible: !vm.loading
        contentHeight: column.implicitHeight + 32
        clip: true
        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: body.width - 32
            spacing: 16

            StoreCard {
                objectName: "orderSummary"
                Layout.fillWidth: true
                icon: "receipt"
                title: Messages.text("paymentOrderSummary")
                Repeater {
                    model: [
                        { label: "paymentPlanName", value: vm.planName, show: true },
                        { label: "paymentOrderNo", value: vm.tradeNo, show: true },
                        { label: "paymentPlanPeriod", value: Messages.follow(vm.periodName), show: true },
                        { label: "paymentOrderAmount", value: Messages.follow(vm.orderAmountText), show: true },
                        { label: "paymentCouponDiscount", value: Messages.follow(vm.discountText), show: vm.discountText.length > 0, accent: true },
                        { label: "paymentBalanceDeduction", value: Messages.follow(vm.balanceText), show: vm.balanceText.length > 0, accent: true },
                        { label: "paymentHandlingFeeRow", value: Messages.follow(vm.feeText), show: vm.feeText.length > 0 }
                    ]
                    delegate: RowLayout {
                        required property var modelData
                        visible: modelData.show
                        Layout.fillWidth: true
                        Text {
                            textFormat: Text.PlainText
                            text: Messages.text(modelData.label)
                            color: modelData.accent ? Theme.accentInk : Theme.mutedText
                            font.pixelSize: Theme.type.bodyMedium
                        }
                        Text {
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignRight
                            text: modelData.value
                            textFormat: Text.PlainText
                            color: modelData.accent ? Theme.accentInk : Theme.onSurface
                            font.pixelSize: Theme.type.bodyMedium
                            elide: Text.ElideMiddle
                        }
                    }
                }
                Rectangle { Layout.fillWidth: true; height: 1; color: Theme.hairline }
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        text: Messages.text("paymentActualAmount")
                        color: Theme.onSurface
                        font.pixelSize: Theme.type.bodyLarge
                        font.weight: Font.Bold
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "payableAmount"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignRight
                        text: Messages.follow(vm.payableText)
                        color: Theme.warning
                        font.pixelSize: Theme.type.headlineSmall
                        font.weight: Font.Bold
                    }
                }
            }

            StoreCard {
                objectName: "balanceCard"
                visible: vm.showBalance
                Layout.fillWidth: true
                icon: "wallet"
                title: Messages.text("paymentBalanceDeductionTitle")
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: Messages.follow(vm.availableBalanceText)
                        color: Theme.mutedText
                        font.pixelSize: Theme.type.bodyMedium
                    }
                    Switch {
                        objectName: "balanceSwitch"
                        checked: vm.useBalance
                        enabled: !vm.updatingOrder && !vm.processing
                        onToggled: vm.setUseBalance(checked)
                    }
                }
                RowLayout {
                    objectName: "deductionNotice"
                    visible: vm.deductionText.length > 0
                    Layout.fillWidth: true
                    spacing: 6
                    MaterialIcon { name: "check_circle"; size: 16; color: Theme.accentInk }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: Messages.follow(vm.deductionText)
                        color: Theme.accentInk
                        font.pixelSize: Theme.type.bodySmall
                    }
                }
            }

            StoreCard {
                objectName: "couponCard"
                visible: vm.showCoupon
                Layout.fillWidth: true
                icon: "local_offer"
                accent: Theme.warning
                title: Messages.text("paymentCoupon")
                RowLayout {
                    Layout.fillWidth: true
                    TextField {
                        objectName: "couponField"
                        Layout.fillWidth: true
                        placeholderText: Messages.text("paymentEnterCouponCode")
                        text: vm.couponCode
                        onTextEdited: vm.couponCode = text
                    }
                    Button {
                        objectName: "couponVerify"
                        enabled: !vm.verifyingCoupon && !vm.updatingOrder
                        text: vm.verifyingCoupon || vm.updatingOrder ? "" : Messages.text("paymentVerify")
                        BusyIndicator { anchors.centerIn: parent; width: 20; height: 20; running: vm.verifyingCoupon || vm.updatingOrder; visible: running }
                        onClicked: vm.applyCoupon()
                    }
                }
                Text {
                    visible: text.length > 0
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: Messages.follow(vm.couponNotice)
                    textFormat: Text.PlainText
                    color: Theme.accentInk
                    font.pixelSize: Theme.type.bodySmall
                }
            }

            StoreCard {
                objectName: "methodCard"
                Layout.fillWidth: true
                icon: "payment"
                title: Messages.text("paymentMethod")
                Text {
                    visible: vm.fullyCovered
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: Messages.text("paymentFullBalanceHint")
                    color: Theme.accentInk
                    font.pixelSize: Theme.type.bodyMedium
                }
                Text {
                    objectName: "methodsFailed"
                    visible: !vm.fullyCovered && vm.methodsError !== ""
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: vm.methodsError
                    textFormat: Text.PlainText
                    color: Theme.danger
                    font.pixelSize: Theme.type.bodyMedium
                }
                Repeater {
                    model: vm.fullyCovered ? 0 : vm.methods
                    delegate: Rectangle {
                        id: tile
                        required property int index
                        required property string label
                        required property string icon
                        required property string tone
                        required property bool selected
                        required property bool insufficient
                        required property string balanceLine
                        required property string feeLine
                        required property string shortfallLine
                        objectName: "methodTile"
                        readonly property color accent: Theme.tone(tile.tone, Theme.primary)
                        Layout.fillWidth: true
                        implicitHeight: tileRow.implicitHeight + 20
                        radius: 12
                        color: tile.selected ? Theme.alpha(Theme.primary, 0.1) : Theme.surface
                        border.width: tile.selected ? 2 : 1
                        border.color: tile.insufficient ? Theme.alpha(Theme.danger, 0.4)
                                      : tile.selected ? Theme.primary : Theme.hairline
                        opacity: tile.insufficient ? 0.6 : 1
                        MouseArea { anchors.fill: parent; onClicked: vm.selectMethod(tile.index) }
                        RowLayout {
                            id: tileRow
                            x: 10
                            y: 10
                            width: parent.width - 20
                            spacing: 10
                            Rectangle {
                                width: 36
                                height: 36
                                radius: 8
                                color: tile.insufficient ? Theme.muted : tile.accent
                                MaterialIcon { anchors.centerIn: parent; name: tile.icon; color: tile.insufficient ? Theme.onAccent : Theme.onColour(tile.accent) }
                            }
                            // Left-aligned text beside a check mark whose place is
                            // kept when it is hidden, so a selection moves nothing.
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                RowLayout {
                                    Layout.fillWidth: true
                                    Text {
                                        text: tile.label
                                        textFormat: Text.PlainText
                                        color: tile.insufficient ? Theme.mutedText : Theme.onSurface
                                        font.pixelSize: Theme.type.bodyLarge
                                    }
                                    Text {
                                        textFormat: Text.PlainText
                                        visible: text.length > 0
                                        text: tile.balanceLine
                                        color: tile.insufficient ? Theme.danger : Theme.accentInk
                                        font.pixelSize: Theme.type.bodySmall
                                    }
                                    Item { Layout.fillWidth: true }
                                }
                                Text {
                                    Layout.fillWidth: true
                                    visible: text.length > 0
                                    text: tile.feeLine
                                    textFormat: Text.PlainText
                                    color: Theme.mutedText
                                    font.pixelSize: Theme.type.bodySmall
                                }
                                Text {
                                    Layout.fillWidth: true
                                    textFormat: Text.PlainText
                                    visible: text.length > 0
                                    text: tile.shortfallLine
                                    color: Theme.danger
                                    font.pixelSize: Theme.type.bodySmall
                                }
                            }
                            MaterialIcon { objectName: "methodCheck"; opacity: tile.selected ? 1 : 0; name: "check_circle"; color: Theme.accentInk }
                        }
                    }
                }
            }

            // A pill: the accent's gradient with its soft shadow while it can
            // be pressed (and while paying, when it ignores taps), two greys
            // otherwise.
            AbstractButton {
                id: payButton
                objectName: "payButton"
                readonly property bool clickable: vm.payEnabled || vm.processing
                Layout.fillWidth: true
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                implicitHeight: 52
                enabled: vm.payEnabled
                hoverEnabled: true
                text: Messages.follow(vm.payText)
                onClicked: vm.pay()
                background: Item {
                    SoftShadow {
                        anchors.fill: parent
                        visible: payButton.clickable
                        radius: height / 2
                        blur: 10
                        offsetY: 4
                        color: Theme.alpha(Theme.primary, 0.3)
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: height / 2
                        opacity: payButton.down ? 0.85 : (payButton.hovered && payButton.enabled ? 0.93 : 1)
                        gradient: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop {
                                position: 0
                                color: payButton.clickable ? Theme.primary
                                                           : Theme.disabledFill
                            }
                            GradientStop {
                                position: 1
                                color: payButton.clickable ? Theme.alpha(Theme.primary, 0.8)
                                                           : Theme.disabledFillDeep
                            }
                        }
                    }
                }
                contentItem: RowLayout {
                    spacing: 10
                    Item { Layout.fillWidth: true }
                    BusyIndicator {
                        visible: vm.processing
                        running: vm.processing
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 20
                        Material.accent: Theme.onAccent
                    }
                    Text {
                        text: payButton.text
                        textFormat: Text.PlainText
                        color: Theme.onAccent
                        font.pixelSize: Theme.type.titleMedium
                        font.weight: Font.Bold
                    }
                    Item { Layout.fillWidth: true }
                }
            }
        }
    }
}
