import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The home page's subscription card: plan, traffic and expiry, with the
// renewal or the traffic reset at its foot.
Item {
    id: root
    objectName: "subscriptionCardModule"
    implicitHeight: vm.kind === "none" ? 0 : (vm.kind === "retry" ? retryCard.implicitHeight : planCard.implicitHeight)
    implicitWidth: 360
    visible: vm.kind !== "none"

    readonly property color secondaryText: Theme.onSurfaceVariant

    SubscriptionCardState {
        id: vm
        onResetDialog: (infoLine, priceLine) => {
            resetDialog.infoLine = infoLine;
            resetDialog.priceLine = priceLine;
            resetDialog.open();
        }
        onLoadingDialog: open => open ? loadingDialog.open() : loadingDialog.close()
        onOpenPayment: (order, planName) => navigation.push("pages/store/PaymentPage.qml", planName, { order: order, planName: planName })
        onOpenPlanStore: navigation.push("pages/store/PlanStorePage.qml", "")
    }

    ModuleNavigation {
        id: navigation
        anchorItem: root
    }
    // Over the window and any open sheet.

    // ---- Without the subscription record: retry ----
    ItemDelegate {
        id: retryCard
        objectName: "subscriptionRetryCard"
        visible: vm.kind === "retry"
        width: root.width
        implicitHeight: 72
        padding: 16
        background: Rectangle {
            radius: 20
            color: Theme.surfaceContainerLow
            border.width: 1
            border.color: Theme.outlineVariant
        }
        contentItem: RowLayout {
            spacing: 12
            ModuleGlyph {
                name: "warning"
                size: 24
                color: Theme.premium
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    text: Messages.text("planInfoLoadFailed")
                    font.pixelSize: Theme.type.titleSmall
                    font.weight: Font.DemiBold
                    color: Theme.onSurface
                }
                Label {
                    text: Messages.text("planInfoTapToRetry")
                    font.pixelSize: Theme.type.label
                    color: root.secondaryText
                }
            }
            ModuleGlyph {
                name: "chevron_right"
                color: root.secondaryText
            }
        }
        onClicked: vm.retry()
    }

    // ---- The plan card ----
    Rectangle {
        id: planCard
        objectName: "subscriptionPlanCard"
        visible: vm.kind === "plan"
        width: root.width
        implicitHeight: cardColumn.implicitHeight
        radius: 20
        color: Theme.surfaceContainerLow
        border.width: 1
        border.color: Theme.outlineVariant
        clip: true

        ColumnLayout {
            id: cardColumn
            width: parent.width
            spacing: 0

            Row {
                Layout.fillWidth: true
                Layout.topMargin: 18
                Layout.bottomMargin: 18
                Repeater {
                    model: [
                        { label: Messages.text("memberPlan"), value: vm.planName, sub: "" },
                        { label: Messages.text("trafficStatus"), value: vm.usedText, sub: vm.totalText },
                        { label: Messages.text("expiryDate"), value: vm.expiryText, sub: "" }
                    ]
                    delegate: Item {
                        width: planCard.width / 3
                        height: Math.max(64, cell.implicitHeight)
                        Rectangle {
                            visible: index > 0
                            anchors.left: parent.left
                            anchors.verticalCenter: parent.verticalCenter
                            width: 1
                            height: 40
                            color: Theme.outlineVariant
                        }
                        Column {
                            id: cell
                            anchors.centerIn: parent
                            width: parent.width - 8
                            spacing: 4
                            Label {
                                textFormat: Text.PlainText
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                text: modelData.label
                                font.pixelSize: Theme.type.label
                                // A long label (ru) takes a second line on a narrow card.
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                color: root.secondaryText
                            }
                            Label {
                                id: valueLabel
                                textFormat: Text.PlainText
                                objectName: "subscriptionValue" + index
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                text: modelData.value
                                font.pixelSize: Theme.type.titleLarge
                                font.bold: true
                                // A narrow card shrinks the figure before it cuts it;
                                // what is still cut reads whole on hover.
                                fontSizeMode: Text.HorizontalFit
                                minimumPixelSize: Theme.type.tiny
                                elide: Text.ElideRight
                                color: Theme.onSurface
                                HoverHandler {
                                    id: valueHover
                                }
                                PlainToolTip {
                                    objectName: "subscriptionValueTip" + index
                                    visible: valueHover.hovered && valueLabel.truncated
                                    text: modelData.value
                                }
                            }
                            Label {
                                textFormat: Text.PlainText
                                visible: modelData.sub.length > 0
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                text: modelData.sub
                                font.pixelSize: Theme.type.bodySmall
                                color: root.secondaryText
                            }
                        }
                    }
                }
            }
            Rectangle {
                Layout.fillWidth: true
                height: 1
                color: Theme.outlineVariant
            }
            ItemDelegate {
                id: footer
                objectName: "subscriptionFooter"
                Layout.fillWidth: true
                implicitHeight: Math.max(48, contentItem.implicitHeight + 16)
                readonly property color tone: vm.footer === "reset" ? Theme.premium : vm.footer === "expired" ? Theme.danger : Theme.accentInk
                background: Rectangle {
                    color: footer.pressed ? Theme.alpha(footer.tone, 0.12) : "transparent"
                }
                contentItem: RowLayout {
                    spacing: 8
                    Item {
                        Layout.fillWidth: true
                    }
                    ModuleGlyph {
                        visible: vm.footer === "reset"
                        name: "warning"
                        size: 18
                        color: footer.tone
                    }
                    Label {
                        textFormat: Text.PlainText
                        objectName: "subscriptionFooterText"
                        text: Messages.follow(vm.footerText)
                        font.pixelSize: Theme.type.bodyMedium
                        color: footer.tone
                        horizontalAlignment: Text.AlignHCenter
                        // The longer languages take a third line on a
                        // narrow card rather than lose the sentence's end.
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                        Layout.maximumWidth: planCard.width - 64
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                }
                onClicked: vm.tapFooter()
            }
        }
    }

    // ---- Dialogs ----
    Dialog {
        id: resetDialog
        objectName: "trafficResetDialog"
        focus: true // so Esc reaches it
        property string infoLine
        property string priceLine
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 48 : 360, 380)
        modal: true
        Overlay.modal: Scrim {}
        header: RowLayout {
            spacing: 8
            Item {
                width: 16
            }
            ModuleGlyph {
                name: "warning"
                size: 22
                color: Theme.premium
            }
            Label {
                Layout.topMargin: 20
                Layout.bottomMargin: 8
                text: Messages.text("trafficResetTitle")
                font.pixelSize: Theme.type.titleLarge
                font.bold: true
                color: Theme.onSurface
            }
        }
        ColumnLayout {
            width: parent.width
            spacing: 12
            Label {
                text: Messages.text("confirmResetTrafficQuestion")
                color: Theme.onSurface
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: lines.implicitHeight + 24
                radius: 8
                color: Theme.alpha(Theme.premium, 0.1)
                ColumnLayout {
                    id: lines
                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 6
                    Label {
                        textFormat: Text.PlainText
                        text: resetDialog.infoLine
                        color: Theme.onSurface
                    }
                    Label {
                        textFormat: Text.PlainText
                        text: resetDialog.priceLine
                        color: Theme.onSurface
                    }
                    Label {
                        text: Messages.text("resetTrafficNote")
                        color: Theme.mutedText
                    }
                }
            }
        }
        footer: DialogButtonBox {
            Button {
                text: Messages.text("cancel")
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "confirmResetButton"
                text: Messages.text("confirmResetBtn")
                Material.background: Theme.premium
                Material.foreground: Theme.onAccent
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: vm.confirmReset()
    }
    Popup {
        id: loadingDialog
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: Scrim {}
        closePolicy: Popup.NoAutoClose
        BusyIndicator {
            running: loadingDialog.visible
        }
    }
}
