import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The plan store in the classic look (plan chips, price cards, privileges,
// agreement and Subscribe) or the modern one (a card per plan with period
// chips, features and Buy), by the "plan_store_ui_style" setting.
Page {
    id: page
    objectName: "planStorePage"
    title: Messages.text("planStoreSelection")
    readonly property bool compact: width < 360 || height < 640

    function push(document, properties) {
        if (page.StackView.view)
            page.StackView.view.push(AccountUi.pageUrl(document), properties || {})
    }
    function back() {
        if (page.StackView.view && page.StackView.view.depth > 1)
            page.StackView.view.pop()
    }

    background: Rectangle { color: Theme.surface }

    PlanStorePageState {
        id: vm
        onSnack: (kind, text, durationMs, action) => snack.show({ text: text, kind: kind, durationMs: durationMs,
                                                                  actionLabel: action.length > 0 ? Messages.text("retry") : "",
                                                                  action: action })
        onOpenPayment: (order, planName) => page.push("pages/store/PaymentPage.qml", { order: order, planName: planName })
        onOpenOrderHistory: page.push("pages/store/OrderHistoryPage.qml")
        onReturnToFirst: if (page.StackView.view) page.StackView.view.pop(null)
        onPlanShown: fade.restart()
    }
    Component.onCompleted: vm.setUp()
    Component.onDestruction: vm.dispose()

    header: StoreAppBar {
        title: page.title
        onBack: page.back()
        actions: [
            ToolButton {
                objectName: "planStoreOrders"
                contentItem: MaterialIcon { name: "receipt"; color: Theme.onSurface }
                ToolTip.visible: hovered
                ToolTip.text: Messages.text("orderHistory")
                onClicked: page.push("pages/store/OrderHistoryPage.qml")
            }
        ]
    }

    // ---- Loading and empty views ----
    ColumnLayout {
        anchors.centerIn: parent
        visible: vm.loading
        spacing: 12
        BusyIndicator { Layout.alignment: Qt.AlignHCenter; running: vm.loading }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: Messages.text("loadingPlanInfo")
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.type.bodyMedium
        }
    }
    ColumnLayout {
        objectName: "planStoreEmpty"
        anchors.centerIn: parent
        visible: !vm.loading && vm.planCount === 0
        spacing: 10
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 80
            height: 80
            radius: 40
            color: Theme.subtleFill
            MaterialIcon { anchors.centerIn: parent; name: "store"; size: 40; color: Theme.muted }
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: Messages.text("noPlan")
            color: Theme.onSurface
            font.pixelSize: Theme.type.titleMedium
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: Messages.text("pleaseTryLaterOrContact")
            color: Theme.mutedText
            font.pixelSize: Theme.type.bodyMedium
        }
        Button {
            Layout.alignment: Qt.AlignHCenter
            text: Messages.text("retry")
            highlighted: true
            onClicked: vm.reload()
        }
    }

    // ---- Classic look ----
    Flickable {
        id: classic
        objectName: "planStoreClassic"
        anchors.fill: parent
        visible: !vm.loading && vm.planCount > 0 && !vm.modern
        contentHeight: classicColumn.implicitHeight + 32
        clip: true
        onDragEnded: if (contentY < -60) vm.reload()
        opacity: fadeValue
        property real fadeValue: 1
        NumberAnimation on fadeValue { id: fade; from: 0; to: 1; duration: 300; easing.type: Easing.InOutCubic }

        ColumnLayout {
            id: classicColumn
            x: 16
            y: 8
            width: classic.width - 32
            spacing: page.compact ? 10 : 14

            // Plan chips, "More" opens the sheet of every plan.
            Flow {
                Layout.alignment: Qt.AlignHCenter
                spacing: 8
                Repeater {
                    model: Messages.follow(vm.chips)
                    delegate: Rectangle {
                        id: chip
                        required property var modelData
                        objectName: "planChip"
                        readonly property color accent: modelData.premium ? Theme.warning : Theme.primary
                        height: 42
                        width: chipLabel.implicitWidth + (page.compact ? 40 : 48)
                        radius: 21
                        color: modelData.selected ? Theme.alpha(accent, 0.15) : "transparent"
                        border.width: modelData.selected ? 1.2 : 0.8
                        border.color: modelData.selected ? accent : Theme.hairline
                        Text {
                            id: chipLabel
                            textFormat: Text.PlainText
                            anchors.centerIn: parent
                            text: chip.modelData.label
                            color: chip.modelData.selected ? chip.accent : Theme.onSurfaceVariant
                            font.pixelSize: page.compact ? Theme.type.bodySmall : Theme.type.bodyMedium
                            font.weight: chip.modelData.selected ? Font.Bold : Font.DemiBold
                        }
                        MouseArea { anchors.fill: parent; onClicked: vm.selectPlan(chip.modelData.index) }
                    }
                }
                Rectangle {
                    objectName: "moreChip"
                    visible: vm.showMoreChip
                    height: 42
                    width: moreRow.implicitWidth + 24
                    radius: 21
                    color: Theme.subtleFill
                    Row {
                        id: moreRow
                        anchors.centerIn: parent
                        spacing: 2
                        Text {
                            text: Messages.text("more")
                            color: Theme.onSurfaceVariant
                            font.pixelSize: Theme.type.bodyMedium
                        }
                        MaterialIcon { name: "expand_more"; size: 18; color: Theme.onSurfaceVariant }
                    }
                    MouseArea { anchors.fill: parent; onClicked: planSheet.open() }
                }
            }

            Text {
                objectName: "planTitle"
                Layout.fillWidth: true
                text: vm.planTitle
                textFormat: Text.PlainText
                color: Theme.onSurface
                font.pixelSize: page.compact ? Theme.type.titleLarge : Theme.type.headlineSmall
                font.weight: Font.Bold
                elide: Text.ElideRight
            }
            Text {
                text: Messages.text("enjoyPremiumMemberService")
                color: Theme.mutedText
                font.pixelSize: Theme.type.bodyMedium
            }
            Text {
                text: Messages.text("selectPlanTitle")
                color: Theme.onSurface
                font.pixelSize: Theme.type.titleMedium
                font.weight: Font.DemiBold
            }
            Rectangle {
                objectName: "noPrice"
                visible: Messages.follow(vm.priceCards).length === 0
                Layout.fillWidth: true
                height: 80
                radius: 12
                color: Theme.subtleFill
                Text {
                    anchors.centerIn: parent
                    text: Messages.text("noAvailablePrice")
                    color: Theme.mutedText
                    font.pixelSize: Theme.type.bodyMedium
                }
            }
            ListView {
                id: priceStrip
                objectName: "priceStrip"
                visible: count > 0
                Layout.fillWidth: true
                Layout.preferredHeight: page.compact ? 120 : 136
                orientation: ListView.Horizontal
                spacing: 10
                clip: true
                model: Messages.follow(vm.priceCards)
                delegate: Rectangle {
                    id: card
                    required property var modelData
                    required property int index
                    objectName: "priceCard"
                    width: page.compact ? 116 : 132
                    height: priceStrip.height - 4
                    radius: 14
                    color: Theme.surfaceContainerLow
                    border.width: modelData.selected ? 2.5 : (modelData.recommended ? 1.5 : 1)
                    border.color: modelData.selected ? (vm.proPlan ? Theme.warning : Theme.primary)
                                  : modelData.recommended ? Theme.primary : Theme.hairline
                    ColumnLayout {
                        anchors.fill: parent
                        anchors.margins: 10
                        anchors.topMargin: 26
                        spacing: 4
                        Text {
                            textFormat: Text.PlainText
                            text: card.modelData.label
                            color: Theme.onSurfaceVariant
                            font.pixelSize: Theme.type.bodyMedium
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: card.modelData.price
                            color: card.modelData.selected ? Theme.primary : Theme.onSurface
                            font.pixelSize: page.compact ? Theme.type.titleLarge : Theme.type.headlineSmall
                            font.weight: Font.Bold
                        }
                        Text {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: card.modelData.line
                            color: Theme.primary
                            font.pixelSize: Theme.type.bodySmall
                            elide: Text.ElideRight
                        }
                        Item { Layout.fillHeight: true }
                    }
                    Rectangle {
                        visible: card.modelData.badge.length > 0
                        x: 0
                        y: 0
                        radius: 8
                        width: badge.implicitWidth + 12
                        height: 20
                        color: card.modelData.newUser ? Theme.primary : Theme.warning
                        Text {
                            id: badge
                            textFormat: Text.PlainText
                            anchors.centerIn: parent
                            text: card.modelData.badge
                            color: Theme.onAccent
                            font.pixelSize: Theme.type.labelSmall
                            font.weight: Font.Bold
                        }
                    }
                    MouseArea { anchors.fill: parent; onClicked: vm.selectPrice(card.index) }
                }
            }
            Text {
                textFormat: Text.PlainText
                objectName: "renewalLine"
                text: Messages.follow(vm.renewalLine)
                color: Theme.mutedText
                font.pixelSize: Theme.type.bodySmall
            }
            Text {
                text: Messages.text("planPrivileges")
                color: Theme.onSurface
                font.pixelSize: Theme.type.titleMedium
                font.weight: Font.DemiBold
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    model: Messages.follow(vm.privileges)
                    delegate: Rectangle {
                        id: tile
                        required property var modelData
                        readonly property color accent: Theme.tone(modelData.tone, Theme.primary)
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        implicitHeight: tileColumn.implicitHeight + 20
                        radius: 12
                        color: Theme.alpha(accent, 0.08)
                        ColumnLayout {
                            id: tileColumn
                            x: 10
                            y: 10
                            width: parent.width - 20
                            spacing: 4
                            Rectangle {
                                width: 30
                                height: 30
                                radius: 8
                                color: tile.accent
                                MaterialIcon { anchors.centerIn: parent; name: tile.modelData.icon; size: 18; color: Theme.onAccent }
                            }
                            Text {
                                textFormat: Text.PlainText
                                Layout.fillWidth: true
                                text: tile.modelData.title
                                color: Theme.onSurface
                                font.pixelSize: Theme.type.bodyMedium
                                font.weight: Font.DemiBold
                                elide: Text.ElideRight
                            }
                            Text {
                                textFormat: Text.PlainText
                                Layout.fillWidth: true
                                text: tile.modelData.subtitle
                                color: Theme.mutedText
                                font.pixelSize: Theme.type.bodySmall
                                elide: Text.ElideRight
                            }
                        }
                    }
                }
            }
            RowLayout {
                spacing: 4
                CheckBox {
                    objectName: "agreeTerms"
                    checked: vm.agreedToTerms
                    onToggled: vm.agreedToTerms = checked
                }
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: Messages.text("agreeToPlanTerms")
                    color: Theme.mutedText
                    font.pixelSize: Theme.type.bodySmall
                    MouseArea { anchors.fill: parent; onClicked: vm.agreedToTerms = !vm.agreedToTerms }
                }
            }
            Button {
                objectName: "subscribeButton"
                Layout.fillWidth: true
                Layout.preferredHeight: 50
                enabled: vm.canSubscribe
                highlighted: true
                Material.background: vm.proPlan ? Theme.warning : Theme.primary
                text: Messages.follow(vm.subscribeText)
                font.pixelSize: Theme.type.titleMedium
                font.weight: Font.Bold
                onClicked: vm.subscribe()
            }
        }
    }

    // ---- Modern look ----
    ListView {
        id: modern
        objectName: "planStoreModern"
        anchors.fill: parent
        anchors.margins: 16
        visible: !vm.loading && vm.planCount > 0 && vm.modern
        spacing: 16
        clip: true
        model: Messages.follow(vm.cards)
        header: ColumnLayout {
            width: modern.width
            spacing: 4
            Text {
                text: Messages.text("selectPlanTitle")
                color: Theme.onSurface
                font.pixelSize: Theme.type.headlineSmall
                font.weight: Font.Bold
            }
            Text {
                text: Messages.text("selectSuitablePlan")
                color: Theme.mutedText
                font.pixelSize: Theme.type.bodyMedium
            }
            Item { implicitHeight: 12 }
        }
        delegate: Rectangle {
            id: planCard
            required property var modelData
            required property int index
            objectName: "modernCard"
            width: modern.width
            implicitHeight: cardColumn.implicitHeight + 40
            radius: 20
            color: modelData.selected ? Theme.alpha(Theme.primary, 0.1) : Theme.surfaceContainerLow
            border.width: modelData.selected ? 2 : 1
            border.color: modelData.selected ? Theme.primary : Theme.hairline
            Behavior on color { ColorAnimation { duration: 300 } }
            MouseArea { anchors.fill: parent; onClicked: vm.selectPlanModern(planCard.index) }
            ColumnLayout {
                id: cardColumn
                x: 20
                y: 20
                width: parent.width - 40
                spacing: 10
                RowLayout {
                    Text {
                        Layout.fillWidth: true
                        text: planCard.modelData.name
                        textFormat: Text.PlainText
                        color: Theme.onSurface
                        font.pixelSize: Theme.type.titleLarge
                        font.weight: Font.Bold
                        elide: Text.ElideRight
                    }
                    Rectangle {
                        visible: planCard.modelData.selected
                        radius: 6
                        width: stock.implicitWidth + 12
                        height: 20
                        color: Theme.primary
                        Text {
                            id: stock
                            anchors.centerIn: parent
                            text: Messages.text("stockAvailable")
                            color: Theme.onPrimary
                            font.pixelSize: Theme.type.labelSmall
                            font.weight: Font.Bold
                        }
                    }
                }
                Row {
                    spacing: 2
                    Text {
                        textFormat: Text.PlainText
                        objectName: "modernPrice"
                        text: planCard.modelData.price
                        color: Theme.primary
                        font.pixelSize: Theme.type.headlineLarge
                        font.weight: Font.Bold
                    }
                    Text {
                        textFormat: Text.PlainText
                        anchors.baseline: parent.children[0].baseline
                        text: planCard.modelData.suffix
                        color: Theme.mutedText
                        font.pixelSize: Theme.type.bodyMedium
                    }
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 8
                    Repeater {
                        model: planCard.modelData.chips
                        delegate: Rectangle {
                            id: periodChip
                            required property var modelData
                            objectName: "periodChip"
                            radius: 16
                            height: 32
                            width: periodRow.implicitWidth + 20
                            color: modelData.highlighted ? Theme.primary : Theme.alpha(Theme.primary, Theme.dark ? 0.15 : 0.1)
                            Row {
                                id: periodRow
                                anchors.centerIn: parent
                                spacing: 4
                                MaterialIcon { name: "check"; size: 16; color: periodChip.modelData.highlighted ? Theme.onPrimary : Theme.primary }
                                Text {
                                    textFormat: Text.PlainText
                                    text: periodChip.modelData.label
                                    color: periodChip.modelData.highlighted ? Theme.onPrimary : Theme.primary
                                    font.pixelSize: Theme.type.bodySmall
                                }
                            }
                            MouseArea { anchors.fill: parent; onClicked: vm.tapPeriodChip(planCard.index, periodChip.modelData.key) }
                        }
                    }
                }
                Rectangle {
                    visible: planCard.modelData.saving.length > 0
                    Layout.fillWidth: true
                    radius: 8
                    implicitHeight: 32
                    color: Theme.alpha(Theme.primary, 0.1)
                    Text {
                        textFormat: Text.PlainText
                        anchors.verticalCenter: parent.verticalCenter
                        x: 10
                        text: planCard.modelData.saving
                        color: Theme.primary
                        font.pixelSize: Theme.type.bodySmall
                        font.weight: Font.DemiBold
                    }
                }
                Repeater {
                    model: planCard.modelData.features
                    delegate: RowLayout {
                        id: feature
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 8
                        Rectangle {
                            width: 20
                            height: 20
                            radius: 10
                            color: Theme.alpha(feature.modelData.support ? Theme.primary : Theme.muted, 0.15)
                            MaterialIcon {
                                anchors.centerIn: parent
                                name: feature.modelData.support ? "check" : "close"
                                size: 14
                                color: feature.modelData.support ? Theme.primary : Theme.muted
                            }
                        }
                        Text {
                            Layout.fillWidth: true
                            text: feature.modelData.text
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: feature.modelData.support ? Theme.onSurface : Theme.mutedText
                            font.pixelSize: Theme.type.bodyMedium
                        }
                    }
                }
                Button {
                    objectName: "buyButton"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 44
                    highlighted: true
                    enabled: planCard.modelData.buyable
                    text: Messages.text("buyButton")
                    onClicked: vm.buyCard(planCard.index)
                }
            }
        }
    }

    // ---- The plan sheet ----
    Popup {
        id: planSheet
        objectName: "planSheet"
        parent: Overlay.overlay
        modal: true
        width: parent ? Math.min(parent.width, 560) : 400
        x: parent ? (parent.width - width) / 2 : 0
        y: parent ? parent.height - height : 0
        height: Math.min(sheetColumn.implicitHeight + 32, parent ? parent.height * 0.8 : 500)
        padding: 16
        Overlay.modal: Scrim {}
        background: Rectangle { color: Theme.surfaceContainerHigh; radius: 20 }
        ColumnLayout {
            id: sheetColumn
            anchors.fill: parent
            spacing: 8
            RowLayout {
                Text {
                    Layout.fillWidth: true
                    text: Messages.text("selectPlanDialog")
                    color: Theme.onSurface
                    font.pixelSize: Theme.type.titleLarge
                    font.weight: Font.DemiBold
                }
                ToolButton {
                    contentItem: MaterialIcon { name: "close"; color: Theme.onSurfaceVariant }
                    onClicked: planSheet.close()
                }
            }
            ListView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                implicitHeight: contentHeight
                clip: true
                model: vm.sheetRows
                delegate: ItemDelegate {
                    id: row
                    required property var modelData
                    objectName: "planSheetRow"
                    width: ListView.view.width
                    background: Rectangle { color: row.modelData.selected ? Theme.alpha(Theme.primary, 0.1) : "transparent"; radius: 10 }
                    onClicked: { vm.selectPlan(row.modelData.index); planSheet.close() }
                    contentItem: RowLayout {
                        spacing: 12
                        MaterialIcon { name: "store"; color: row.modelData.selected ? Theme.primary : Theme.muted }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                text: row.modelData.name
                                textFormat: Text.PlainText
                                color: Theme.onSurface
                                font.pixelSize: Theme.type.bodyLarge
                                font.weight: row.modelData.selected ? Font.Bold : Font.Normal
                            }
                            Text {
                                textFormat: Text.PlainText
                                text: row.modelData.line
                                color: Theme.mutedText
                                font.pixelSize: Theme.type.bodySmall
                            }
                        }
                        MaterialIcon { visible: row.modelData.selected; name: "check_circle"; color: Theme.primary }
                    }
                }
            }
        }
    }

    // The order creation under way.
    Popup {
        objectName: "creatingOrder"
        parent: Overlay.overlay
        visible: vm.creatingOrder
        modal: true
        closePolicy: Popup.NoAutoClose
        anchors.centerIn: parent
        padding: 24
        Overlay.modal: Scrim {}
        background: Rectangle { color: Theme.surfaceContainerHigh; radius: 16 }
        ColumnLayout {
            spacing: 16
            BusyIndicator { Layout.alignment: Qt.AlignHCenter; running: true }
            Text {
                text: Messages.text("creatingOrder")
                color: Theme.onSurface
                font.pixelSize: Theme.type.bodyMedium
            }
        }
    }

    SnackBar {
        id: snack
        onActionTriggered: action => { if (action === "retry") vm.reload() }
    }
}
