import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The wallet: the balance, the amount (presets or typed), the payment
// methods and the recharge; the recharge records with the pending order's
// sheet.
PageScaffold {
    id: page
    objectName: "walletRechargePage"
    pageLabel: "walletRecharge"
    title: Messages.text("walletRecharge")
    backgroundColor: Theme.surface
    backVisible: true

    WalletRechargePageState {
        id: vm
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        TabBar {
            id: tabs
            objectName: "walletTabs"
            Layout.fillWidth: true
            Material.accent: Theme.accentInk
            TabButton { objectName: "walletRechargeTab"; text: Messages.text("walletRechargeTab") }
            TabButton { objectName: "walletRecordsTab"; text: Messages.text("walletRecordsTab") }
        }
        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex

            // ---- Recharge ----
            ScrollView {
                id: rechargeScroll
                clip: true
                contentWidth: availableWidth
                ColumnLayout {
                    width: rechargeScroll.availableWidth
                    spacing: 12
                    Item { implicitHeight: 4 }
                    Rectangle {
                        objectName: "walletBalanceCard"
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        radius: 16
                        implicitHeight: 110
                        gradient: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop { position: 0; color: Theme.primary }
                            GradientStop { position: 1; color: Theme.alpha(Theme.primary, 0.7) }
                        }
                        ColumnLayout {
                            anchors.fill: parent
                            anchors.margins: 20
                            spacing: 8
                            RowLayout {
                                spacing: 8
                                MaterialIcon { name: "wallet"; size: 20; color: Theme.alpha(Theme.onPrimary, 0.7) }
                                Text {
                                    text: Messages.text("walletBalance")
                                    color: Theme.alpha(Theme.onPrimary, 0.7)
                                    font.pixelSize: Theme.type.bodyMedium
                                }
                            }
                            Text {
                                textFormat: Text.PlainText
                                objectName: "walletBalance"
                                text: Messages.follow(vm.balanceText)
                                color: Theme.onPrimary
                                font.pixelSize: Theme.type.displaySmall
                                font.weight: Font.Bold
                            }
                        }
                    }
                    SectionTitle {
                        Layout.leftMargin: 16
                        text: Messages.text("walletRechargeAmount")
                    }
                    GridLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        columns: 3
                        rowSpacing: 10
                        columnSpacing: 10
                        Repeater {
                            model: vm.presets
                            delegate: Rectangle {
                                id: preset
                                required property int index
                                required property string label
                                required property bool selected
                                objectName: "walletPreset" + index
                                Layout.fillWidth: true
                                implicitHeight: 48
                                radius: 10
                                color: preset.selected ? Theme.primary : Theme.surfaceContainer
                                border.width: preset.selected ? 2 : 1
                                border.color: preset.selected ? Theme.primary : Theme.outlineVariant
                                Text {
                                    textFormat: Text.PlainText
                                    anchors.centerIn: parent
                                    text: preset.label
                                    color: preset.selected ? Theme.onPrimary : Theme.onSurface
                                    font.pixelSize: Theme.type.titleMedium
                                    font.weight: Font.DemiBold
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: vm.selectPreset(index)
                                }
                            }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        spacing: 8
                        Text {
                            textFormat: Text.PlainText
                            text: Messages.follow(vm.currencySign)
                            color: Theme.onSurfaceVariant
                            font.pixelSize: Theme.type.titleLarge
                        }
                        TextField {
                            id: amountField
                            objectName: "walletAmount"
                            Layout.fillWidth: true
                            placeholderText: Messages.text("walletEnterCustomAmount")
                            inputMethodHints: Qt.ImhFormattedNumbersOnly
                            text: vm.amountText
                            onTextEdited: {
                                vm.editAmount(text)
                                text = Qt.binding(function () { return vm.amountText })
                            }
                        }
                    }
                    SectionTitle {
                        Layout.leftMargin: 16
                        text: Messages.text("walletPaymentMethod")
                    }
                    BusyIndicator {
                        Layout.alignment: Qt.AlignHCenter
                        visible: vm.isLoadingMethods
                        running: visible
                    }
                    WalletCard {
                        objectName: "walletNoMethods"
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        visible: !vm.isLoadingMethods && vm.paymentMethods.count === 0
                        Text {
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            text: vm.methodsError !== "" ? vm.methodsError : Messages.text("walletNoPaymentMethods")
                            textFormat: Text.PlainText
                            color: vm.methodsError !== "" ? Theme.danger : Theme.onSurfaceVariant
                            font.pixelSize: Theme.type.bodyMedium
                        }
                    }
                    Repeater {
                        model: vm.paymentMethods
                        delegate: Rectangle {
                            id: method
                            required property int index
                            required property string name
                            required property string icon
                            required property bool selected
                            objectName: "walletMethod" + index
                            Layout.fillWidth: true
                            Layout.leftMargin: 16
                            Layout.rightMargin: 16
                            implicitHeight: 56
                            radius: 12
                            color: method.selected ? Theme.alpha(Theme.primary, 0.1) : Theme.surfaceContainer
                            border.width: method.selected ? 2 : 1
                            border.color: method.selected ? Theme.primary : Theme.outlineVariant
                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 16
                                anchors.rightMargin: 16
                                spacing: 12
                                MaterialIcon {
                                    name: method.icon
                                    color: method.selected ? Theme.accentInk : Theme.onSurfaceVariant
                                }
                                Text {
                                    textFormat: Text.PlainText
                                    Layout.fillWidth: true
                                    text: method.name
                                    color: Theme.onSurface
                                    font.pixelSize: Theme.type.bodyLarge
                                    font.weight: method.selected ? Font.DemiBold : Font.Normal
                                    elide: Text.ElideRight
                                }
                                MaterialIcon {
                                    visible: method.selected
                                    name: "check_circle"
                                    color: Theme.accentInk
                                }
                            }
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: vm.selectMethod(vm.paymentMethods.get(method.index).id)
                            }
                        }
                    }
                    BusyButton {
                        objectName: "walletRechargeNow"
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        Layout.topMargin: 8
                        text: Messages.text("walletRechargeNow")
                        busy: vm.isProcessing
                        onClicked: vm.recharge()
                    }
                    Item { implicitHeight: 16 }
                }
            }

            // ---- Records ----
            Item {
                BusyIndicator {
                    anchors.centerIn: parent
                    visible: vm.isLoadingRecords
                    running: visible
                }
                ColumnLayout {
                    objectName: "walletRecordsError"
                    anchors.centerIn: parent
                    visible: !vm.isLoadingRecords && vm.recordsError.length > 0 && recordList.count === 0
                    spacing: 12
                    MaterialIcon { Layout.alignment: Qt.AlignHCenter; name: "error"; size: 48; color: Theme.danger }
                    Text {
                        textFormat: Text.PlainText
                        Layout.alignment: Qt.AlignHCenter
                        text: vm.recordsError
                        color: Theme.onSurfaceVariant
                        font.pixelSize: Theme.type.bodyMedium
                    }
                    Button {
                        objectName: "walletRecordsRetry"
                        Layout.alignment: Qt.AlignHCenter
                        text: Messages.text("retry")
                        onClicked: vm.reloadRecords()
                    }
                }
                ColumnLayout {
                    objectName: "walletNoRecords"
                    anchors.centerIn: parent
                    visible: !vm.isLoadingRecords && vm.recordsError.length === 0 && recordList.count === 0
                    spacing: 12
                    MaterialIcon { Layout.alignment: Qt.AlignHCenter; name: "receipt_long"; size: 64; color: Theme.muted }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: Messages.text("walletNoRecords")
                        color: Theme.mutedText
                        font.pixelSize: Theme.type.bodyLarge
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.alignment: Qt.AlignHCenter
                        visible: text.length > 0
                        text: Messages.follow(vm.recordsNote)
                        color: Theme.mutedText
                        font.pixelSize: Theme.type.bodySmall
                    }
                }
                ListView {
                    id: recordList
                    objectName: "walletRecordList"
                    anchors.fill: parent
                    anchors.margins: 16
                    visible: !vm.isLoadingRecords && count > 0
                    clip: true
                    spacing: 12
                    model: vm.records
                    header: Text {
                        textFormat: Text.PlainText
                        width: ListView.view ? ListView.view.width : 0
                        visible: text.length > 0
                        height: visible ? implicitHeight + 12 : 0
                        text: Messages.follow(vm.recordsNote)
                        color: Theme.mutedText
                        font.pixelSize: Theme.type.bodySmall
                        wrapMode: Text.Wrap
                    }
                    delegate: RechargeRecordCard {
                        width: ListView.view.width
                        onTapped: vm.openRecord(index)
                    }
                    onDragEnded: if (atYBeginning && contentY < -40) vm.reloadRecords()
                }
            }
        }
    }
}
