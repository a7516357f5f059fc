import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// Invitations: the commission figures, Withdraw and Transfer to Balance,
// the current code with a new one, the other codes and the latest
// commission records.
PageScaffold {
    id: page
    objectName: "invitePage"
    pageLabel: "invite"
    title: Messages.text("inviteCodeManageTitle")
    backgroundColor: Theme.surface
    backVisible: true

    InvitePageState {
        id: vm
        onPushWithdrawal: available => {
            const stack = page.StackView.view
            if (!stack)
                return
            const withdraw = stack.push(Qt.resolvedUrl("CommissionWithdrawPage.qml"), { availableAmount: available })
            if (withdraw)
                withdraw.closedWith.connect(result => vm.withdrawalClosed(result))
        }
    }

    BusyIndicator {
        objectName: "inviteLoading"
        anchors.centerIn: parent
        visible: vm.isLoading
        running: visible
    }

    // Pulled down past its top and let go: everything loads again.
    Binding {
        target: scroll.contentItem
        property: "boundsBehavior"
        value: Flickable.DragOverBounds
    }
    Connections {
        target: scroll.contentItem
        function onDragEnded() {
            if (scroll.contentItem.contentY < -60)
                vm.refresh()
        }
    }

    EmptyTip {
        objectName: "inviteFailed"
        anchors.fill: parent
        visible: !vm.isLoading && vm.errorText !== ""
        message: vm.errorText
    }

    ScrollView {
        id: scroll
        objectName: "inviteScroll"
        anchors.fill: parent
        visible: !vm.isLoading && vm.errorText === ""
        clip: true
        contentWidth: availableWidth
        ColumnLayout {
            width: Math.min(scroll.availableWidth, 720)
            x: (scroll.availableWidth - width) / 2
            spacing: 16
            Item { implicitHeight: 4 }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                spacing: 6
                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 56
                    implicitHeight: 56
                    radius: 28
                    color: Theme.alpha(Theme.primary, 0.12)
                    MaterialIcon { anchors.centerIn: parent; name: "group_add"; size: 28; color: Theme.accentInk }
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: Messages.text("inviteCodeManageSubtitle")
                    color: Theme.onSurfaceVariant
                    font.pixelSize: Theme.type.bodyMedium
                    wrapMode: Text.Wrap
                }
            }
            // Figures: total and pending commission side by side, a divider,
            // then available, pending and rate in three equal columns.
            WalletCard {
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                // A figure of the model; each row shows its own indexes only
                // (a hidden item takes no room in a layout).
                component Figure: ColumnLayout {
                    id: figure
                    required property int index
                    required property string label
                    required property string value
                    required property string icon
                    property bool shown: true
                    visible: shown
                    objectName: shown ? "inviteFigure" + index : ""
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    spacing: 4
                    MaterialIcon { Layout.alignment: Qt.AlignHCenter; name: figure.icon; size: 20; color: Theme.accentInk }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        // A long label takes a second line rather than lose its end.
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        text: figure.label
                        color: Theme.onSurfaceVariant
                        font.pixelSize: Theme.type.bodySmall
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        text: figure.value
                        color: Theme.onSurface
                        font.pixelSize: figure.index < 2 ? Theme.type.titleLarge : Theme.type.titleMedium
                        font.weight: Font.Bold
                    }
                    TapHandler {
                        enabled: figure.index === 2
                        onTapped: vm.openWithdrawal()
                    }
                }
                Item {
                    Layout.fillWidth: true
                    implicitHeight: firstRow.implicitHeight
                    RowLayout {
                        id: firstRow
                        anchors.left: parent.left
                        anchors.right: parent.right
                        spacing: 0
                        Repeater {
                            model: vm.figures
                            delegate: Figure { shown: index < 2 }
                        }
                    }
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        anchors.top: parent.top
                        anchors.bottom: parent.bottom
                        width: 1
                        color: Theme.hairline
                    }
                }
                Rectangle { Layout.fillWidth: true; height: 1; color: Theme.hairline }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Repeater {
                        model: vm.figures
                        delegate: Figure { shown: index >= 2 }
                    }
                }
            }
            GridLayout {
                id: inviteActions
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                // One above the other where the two labels would not fit side by side.
                columns: inviteActions.width >= 2 * Math.max(inviteWithdraw.implicitWidth, inviteTransfer.implicitWidth) + 12 ? 2 : 1
                columnSpacing: 12
                rowSpacing: 4
                Button {
                    id: inviteWithdraw
                    objectName: "inviteWithdraw"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    highlighted: true
                    Material.accent: Theme.primary
                    text: Messages.text("withdrawTab")
                    onClicked: vm.openWithdrawal()
                }
                Button {
                    id: inviteTransfer
                    objectName: "inviteTransfer"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    flat: true
                    Material.foreground: Theme.accentInk
                    text: Messages.text("transferToBalance")
                    onClicked: vm.openTransfer()
                }
            }
            WalletCard {
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: Messages.text("myInviteCodeDesc")
                    color: Theme.onSurfaceVariant
                    font.pixelSize: Theme.type.bodyMedium
                }
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        textFormat: Text.PlainText
                        objectName: "inviteCurrentCode"
                        Layout.fillWidth: true
                        text: vm.hasCode ? vm.currentCode : Messages.text("inviteNoCodeYet")
                        color: vm.hasCode ? Theme.accentInk : Theme.mutedText
                        font.pixelSize: vm.hasCode ? Theme.type.headlineLarge : Theme.type.titleMedium
                        font.weight: Font.Bold
                        font.letterSpacing: vm.hasCode ? 4 : 0
                        // The code stays on one line; the note without one wraps.
                        wrapMode: vm.hasCode ? Text.NoWrap : Text.Wrap
                        elide: Text.ElideRight
                    }
                    ToolButton {
                        objectName: "inviteCopyCurrent"
                        enabled: vm.hasCode
                        contentItem: MaterialIcon { name: "content_copy"; color: enabled ? Theme.accentInk : Theme.muted }
                        onClicked: vm.copyCode(vm.currentCode)
                    }
                }
                Button {
                    objectName: "inviteGenerate"
                    Layout.fillWidth: true
                    flat: true
                    Material.foreground: Theme.accentInk
                    text: Messages.text("generateNewCode")
                    onClicked: vm.generateCode()
                }
            }
            WalletCard {
                objectName: "inviteOtherCodes"
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                // The codes after the current one: shown from two codes on.
                visible: vm.codeList.count > 0
                Text {
                    text: Messages.text("myInviteCodes")
                    color: Theme.onSurface
                    font.pixelSize: Theme.type.titleSmall
                    font.weight: Font.DemiBold
                }
                Repeater {
                    model: vm.codeList
                    delegate: RowLayout {
                        id: codeRow
                        required property string code
                        required property string detail
                        Layout.fillWidth: true
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                textFormat: Text.PlainText
                                text: codeRow.code
                                color: Theme.onSurface
                                font.family: "Courier"
                                font.weight: Font.Bold
                                font.pixelSize: Theme.type.bodyLarge
                            }
                            Text {
                                textFormat: Text.PlainText
                                text: codeRow.detail
                                color: Theme.mutedText
                                font.pixelSize: Theme.type.bodySmall
                            }
                        }
                        ToolButton {
                            contentItem: MaterialIcon { name: "content_copy"; size: 20; color: Theme.accentInk }
                            onClicked: vm.copyCode(codeRow.code)
                        }
                    }
                }
            }
            WalletCard {
                objectName: "inviteRecords"
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: vm.records.count > 0
                RowLayout {
                    Layout.fillWidth: true
                    MaterialIcon { name: "receipt_long"; size: 20; color: Theme.accentInk }
                    Text {
                        Layout.fillWidth: true
                        text: Messages.text("commissionRecords")
                        color: Theme.onSurface
                        font.pixelSize: Theme.type.titleSmall
                        font.weight: Font.DemiBold
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: Messages.follow(vm.recordsTotal)
                        color: Theme.mutedText
                        font.pixelSize: Theme.type.bodySmall
                    }
                }
                Repeater {
                    model: vm.records
                    delegate: RowLayout {
                        id: recordRow
                        required property string title
                        required property string date
                        required property string earned
                        required property string order
                        Layout.fillWidth: true
                        spacing: 10
                        Rectangle {
                            implicitWidth: 36
                            implicitHeight: 36
                            radius: 8
                            color: Theme.alpha(Theme.primary, 0.1)
                            MaterialIcon { anchors.centerIn: parent; name: "savings"; size: 20; color: Theme.accentInk }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                textFormat: Text.PlainText
                                Layout.fillWidth: true
                                text: recordRow.title
                                color: Theme.onSurface
                                font.pixelSize: Theme.type.bodyMedium
                                elide: Text.ElideRight
                            }
                            Text { textFormat: Text.PlainText; text: recordRow.date; color: Theme.mutedText; font.pixelSize: Theme.type.bodySmall }
                        }
                        ColumnLayout {
                            spacing: 2
                            Text {
                                textFormat: Text.PlainText
                                Layout.alignment: Qt.AlignRight
                                text: recordRow.earned
                                color: Theme.accentInk
                                font.pixelSize: Theme.type.bodyLarge
                                font.weight: Font.Bold
                            }
                            Text {
                                textFormat: Text.PlainText
                                Layout.alignment: Qt.AlignRight
                                text: recordRow.order
                                color: Theme.mutedText
                                font.pixelSize: Theme.type.bodySmall
                            }
                        }
                    }
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    visible: vm.moreRecordsHeld
                    text: Messages.text("showRecentRecords")
                    color: Theme.mutedText
                    font.pixelSize: Theme.type.bodySmall
                }
            }
            Item { implicitHeight: 16 }
        }
    }
}
