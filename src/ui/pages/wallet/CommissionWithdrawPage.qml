import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// Commission withdrawal: the available commission, the amount, the method,
// the payment account, the request and the tips. After a sent request the
// page closes with true.
PageScaffold {
    id: page
    objectName: "commissionWithdrawPage"
    pageLabel: "commissionWithdraw"
    property alias availableAmount: vm.availableAmount
    // Told once when the page goes: true after a sent request, else nothing.
    signal closedWith(var result)
    property bool told: false
    title: Messages.text("withdrawTitle")
    backgroundColor: Theme.surface
    backVisible: true
    handlesBack: true
    onBackTapped: page.close(undefined)

    function close(result) {
        if (!told) {
            told = true
            page.closedWith(result)
        }
        if (page.StackView.view && page.StackView.status === StackView.Active)
            page.StackView.view.pop()
    }

    CommissionWithdrawPageState {
        id: vm
        onFinished: result => page.close(result)
    }
    Component.onDestruction: {
        if (!told) {
            told = true
            page.closedWith(undefined)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        TabBar {
            id: tabs
            objectName: "withdrawTabs"
            Layout.fillWidth: true
            Material.accent: Theme.accentInk
            TabButton { objectName: "withdrawFormTab"; text: Messages.text("withdrawTab") }
            TabButton { objectName: "withdrawRecordsTab"; text: Messages.text("withdrawRecordsTab") }
        }
        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex

            // ---- Withdraw ----
            ScrollView {
                id: scroll
                clip: true
                contentWidth: availableWidth
                ColumnLayout {
                    width: Math.min(scroll.availableWidth, 640)
                    x: (scroll.availableWidth - width) / 2
                    spacing: 12
                    Item { implicitHeight: 4 }
                    Rectangle {
                        objectName: "withdrawAvailableCard"
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        radius: 16
                        color: Theme.primary
                        implicitHeight: 100
                        ColumnLayout {
                            anchors.fill: parent
                            anchors.margins: 20
                            RowLayout {
                                spacing: 8
                                MaterialIcon { name: "savings"; size: 20; color: Theme.alpha(Theme.onPrimary, 0.8) }
                                Text {
                                    text: Messages.text("withdrawAvailableCommission")
                                    color: Theme.alpha(Theme.onPrimary, 0.8)
                                    font.pixelSize: Theme.type.bodyMedium
                                }
                            }
                            Text {
                                textFormat: Text.PlainText
                                objectName: "withdrawAvailable"
                                text: Messages.follow(vm.availableText)
                                color: Theme.onPrimary
                                font.pixelSize: Theme.type.displaySmall
                                font.weight: Font.Bold
                            }
                        }
                    }
                    SectionTitle { Layout.leftMargin: 16; text: Messages.text("withdrawAmount") }
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        Text {
                            textFormat: Text.PlainText
                            text: Messages.follow(vm.currencySign)
                            color: Theme.onSurfaceVariant
                            font.pixelSize: Theme.type.titleLarge
                        }
                        TextField {
                            objectName: "withdrawAmountField"
                            Layout.fillWidth: true
                            placeholderText: Messages.text("withdrawEnterAmountHint")
                            inputMethodHints: Qt.ImhFormattedNumbersOnly
                            text: vm.amountText
                            onTextEdited: {
                                vm.editAmount(text)
                                text = Qt.binding(function () { return vm.amountText })
                            }
                        }
                        Button {
                            objectName: "withdrawAll"
                            flat: true
                            Material.foreground: Theme.accentInk
                            text: Messages.text("withdrawAll")
                            onClicked: vm.fillAll()
                        }
                    }
                    SectionTitle { Layout.leftMargin: 16; text: Messages.text("withdrawMethod") }
                    BusyIndicator {
                        Layout.alignment: Qt.AlignHCenter
                        visible: vm.isLoadingMethods
                        running: visible
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        visible: !vm.isLoadingMethods
                        spacing: 10
                        Repeater {
                            model: vm.methods
                            delegate: Rectangle {
                                id: method
                                required property int index
                                required property string label
                                required property string icon
                                required property bool selected
                                objectName: "withdrawMethod" + index
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                implicitHeight: 72
                                radius: 12
                                color: method.selected ? Theme.alpha(Theme.primary, 0.1) : Theme.surfaceContainer
                                border.width: method.selected ? 2 : 1
                                border.color: method.selected ? Theme.primary : Theme.outlineVariant
                                ColumnLayout {
                                    anchors.centerIn: parent
                                    spacing: 4
                                    MaterialIcon {
                                        Layout.alignment: Qt.AlignHCenter
                                        name: method.icon
                                        color: method.selected ? Theme.accentInk : Theme.onSurfaceVariant
                                    }
                                    Text {
                                        textFormat: Text.PlainText
                                        Layout.alignment: Qt.AlignHCenter
                                        text: method.label
                                        color: method.selected ? Theme.accentInk : Theme.onSurface
                                        font.pixelSize: Theme.type.bodyMedium
                                        font.weight: method.selected ? Font.Bold : Font.Normal
                                    }
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: vm.selectMethod(vm.methods.get(method.index).id)
                                }
                            }
                        }
                    }
                    SectionTitle { Layout.leftMargin: 16; text: Messages.text("withdrawAccount") }
                    TextField {
                        objectName: "withdrawAccountField"
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        placeholderText: Messages.follow(vm.accountHint)
                        text: vm.accountText
                        onTextEdited: vm.accountText = text
                    }
                    BusyButton {
                        objectName: "withdrawSubmit"
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        Layout.topMargin: 8
                        text: Messages.text("withdrawSubmit")
                        busy: vm.isSubmitting
                        onClicked: vm.submit()
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        radius: 12
                        color: Theme.alpha(Theme.warning, 0.1)
                        implicitHeight: tips.implicitHeight + 32
                        ColumnLayout {
                            id: tips
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.top: parent.top
                            anchors.margins: 16
                            spacing: 6
                            RowLayout {
                                MaterialIcon { name: "info"; size: 18; color: Theme.warning }
                                Text {
                                    text: Messages.text("withdrawTipsTitle")
                                    color: Theme.warning
                                    font.pixelSize: Theme.type.titleSmall
                                    font.weight: Font.DemiBold
                                }
                            }
                            Text {
                                Layout.fillWidth: true
                                text: Messages.follow(vm.tipsText)
                                textFormat: Text.PlainText
                                color: Theme.onSurfaceVariant
                                font.pixelSize: Theme.type.bodySmall
                                lineHeight: 1.4
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                    Item { implicitHeight: 16 }
                }
            }

            // ---- Records: the panel offers no list of withdrawals, so the
            // tab says there are none. ----
            Item {
                objectName: "withdrawRecordsView"
                ColumnLayout {
                    anchors.centerIn: parent
                    spacing: 12
                    MaterialIcon {
                        Layout.alignment: Qt.AlignHCenter
                        name: "receipt"
                        size: 64
                        color: Theme.onSurfaceVariant
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        textFormat: Text.PlainText
                        text: Messages.text("withdrawNoRecords")
                        color: Theme.onSurfaceVariant
                        font.pixelSize: Theme.type.bodyLarge
                    }
                }
            }
        }
    }
}
