import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The orders of the last 180 days; a pending one can be paid or cancelled.
PageScaffold {
    id: page
    objectName: "orderHistoryPage"
    pageLabel: "orderHistory"
    title: Messages.text("orderHistoryTitle")
    backVisible: true

    function back() {
        if (page.StackView.view && page.StackView.view.depth > 1)
            page.StackView.view.pop()
    }

    OrderHistoryPageState {
        id: vm
        onOpenPayment: (order, planName) => {
            if (page.StackView.view)
                page.StackView.view.push(AccountUi.pageUrl("pages/store/PaymentPage.qml"), { order: order, planName: planName })
        }
    }
    StackView.onActivated: vm.returned()

    BusyIndicator {
        anchors.centerIn: parent
        visible: vm.loading
        running: vm.loading
    }

    ColumnLayout {
        objectName: "ordersEmpty"
        anchors.centerIn: parent
        visible: !vm.loading && vm.empty
        spacing: 10
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 80
            height: 80
            radius: 40
            color: Theme.subtleFill
            MaterialIcon { anchors.centerIn: parent; name: "receipt"; size: 40; color: Theme.muted }
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: Messages.text("noOrderRecords")
            color: Theme.onSurface
            font.pixelSize: Theme.type.titleMedium
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: Messages.text("noOrdersYet")
            color: Theme.mutedText
            font.pixelSize: Theme.type.bodyMedium
        }
        Button {
            Layout.alignment: Qt.AlignHCenter
            highlighted: true
            text: Messages.text("goToPurchase")
            onClicked: page.back()
        }
    }

    EmptyTip {
        objectName: "ordersFailed"
        anchors.fill: parent
        visible: !vm.loading && vm.errorText !== ""
        message: vm.errorText
    }

    ColumnLayout {
        anchors.fill: parent
        visible: !vm.loading && !vm.empty && vm.errorText === ""
        spacing: 0
        ListView {
            id: list
            objectName: "orderList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 16
            topMargin: 16
            bottomMargin: 16
            model: vm.orders
            onDragEnded: if (contentY < -topMargin - 60) vm.refresh()
            delegate: Rectangle {
                id: card
                required property int index
                required property string tradeNo
                required property string status
                required property string tone
                required property bool actionable
                required property string planName
                required property string period
                required property string amount
                required property string created
                objectName: "orderCard"
                x: 16
                width: list.width - 32
                implicitHeight: cardColumn.implicitHeight + 32
                radius: 16
                color: Theme.surfaceContainerLow
                border.color: Theme.hairline
                border.width: 1
                readonly property color toneColor: Theme.tone(tone, Theme.muted)
                ColumnLayout {
                    id: cardColumn
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 10
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            Layout.fillWidth: true
                            text: Messages.text("orderNoLine", [card.tradeNo])
                            textFormat: Text.PlainText
                            color: Theme.onSurface
                            font.pixelSize: Theme.type.bodyMedium
                            font.weight: Font.DemiBold
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        Rectangle {
                            radius: 10
                            width: statusText.implicitWidth + 16
                            height: 22
                            color: Theme.alpha(card.toneColor, 0.1)
                            Text {
                                id: statusText
                                textFormat: Text.PlainText
                                objectName: "orderStatus"
                                anchors.centerIn: parent
                                text: card.status
                                color: card.toneColor
                                font.pixelSize: Theme.type.bodySmall
                            }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        Rectangle {
                            width: 36
                            height: 36
                            radius: 8
                            color: Theme.alpha(Theme.primary, 0.1)
                            MaterialIcon { anchors.centerIn: parent; name: "store"; color: Theme.accentInk }
                        }
                        // Its texts fill too, else the column stays as wide as the
                        // name and the amount sits beside it instead of at the edge.
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                Layout.fillWidth: true
                                text: card.planName
                                elide: Text.ElideRight
                                textFormat: Text.PlainText
                                color: Theme.onSurface
                                font.pixelSize: Theme.type.bodyLarge
                                font.weight: Font.DemiBold
                            }
                            Text {
                                Layout.fillWidth: true
                                textFormat: Text.PlainText
                                text: card.period
                                color: Theme.mutedText
                                font.pixelSize: Theme.type.bodySmall
                            }
                        }
                        Text {
                            objectName: "orderAmount"
                            textFormat: Text.PlainText
                            text: card.amount
                            color: Theme.onSurface
                            font.pixelSize: Theme.type.titleLarge
                            font.weight: Font.Bold
                        }
                    }
                    RowLayout {
                        spacing: 4
                        MaterialIcon { name: "schedule"; size: 16; color: Theme.muted }
                        Text {
                            textFormat: Text.PlainText
                            text: card.created
                            color: Theme.mutedText
                            font.pixelSize: Theme.type.bodySmall
                        }
                    }
                    RowLayout {
                        visible: card.actionable
                        Layout.fillWidth: true
                        spacing: 12
                        Button {
                            objectName: "cancelOrder"
                            Layout.fillWidth: true
                            outlined: true
                            text: Messages.text("cancelOrder")
                            onClicked: vm.cancel(card.index)
                        }
                        Button {
                            objectName: "continuePay"
                            Layout.fillWidth: true
                            highlighted: true
                            text: Messages.text("continuePay")
                            onClicked: vm.pay(card.index)
                        }
                    }
                }
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 2
            Text {
                textFormat: Text.PlainText
                objectName: "ordersFooter"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: Messages.follow(vm.footerText)
                color: Theme.mutedText
                font.pixelSize: Theme.type.bodySmall
            }
            Text {
                textFormat: Text.PlainText
                visible: text.length > 0
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: Messages.follow(vm.footerHint)
                color: Theme.mutedText
                font.pixelSize: Theme.type.labelSmall
            }
        }
    }
}
