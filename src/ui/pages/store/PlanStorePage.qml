import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The plan store in the classic look (plan chips, price cards, privileges,
// agreement and Subscribe) or the modern one (a card per plan with period
// chips, features and Buy), by the "plan_store_ui_style" setting.
PageScaffold {
    id: page
    objectName: "planStorePage"
    pageLabel: "planStore"
    title: Messages.text("planStoreSelection")
    backVisible: true
    readonly property bool compact: width < 360 || height < 640

    function push(document, properties) {
        if (page.StackView.view)
            page.StackView.view.push(AccountUi.pageUrl(document), properties || {})
    }

    PlanStorePageState {
        id: vm
        onOpenPayment: (order, planName) => page.push("pages/store/PaymentPage.qml", { order: order, planName: planName })
        onOpenOrderHistory: page.push("pages/store/OrderHistoryPage.qml")
        onReturnToFirst: if (page.StackView.view) page.StackView.view.pop(null)
        onPlanShown: if (look.item && look.item.replay) look.item.replay()
    }

    // The classic look's bar: the back arrow and, centred, the plan chips.
    appBar: !vm.modern && !vm.loading && vm.planCount > 0 ? classicBar : null
    Component {
        id: classicBar
        Rectangle {
            objectName: "appBar"
            color: Theme.surface
            ToolButton {
                objectName: "pageBack"
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                contentItem: MaterialIcon { name: "arrow_back"; size: 20; color: Theme.onSurface }
                onClicked: if (page.StackView.view && page.StackView.view.depth > 1) page.StackView.view.pop()
            }
            PlanChipStrip {
                anchors.centerIn: parent
                width: Math.min(contentWidth, parent.width * 0.85, parent.width - 2 * 56)
                store: vm
                compact: page.compact
                onMoreRequested: planSheet.open()
            }
            ToolButton {
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                objectName: "planStoreOrders"
                contentItem: MaterialIcon { name: "receipt"; color: Theme.onSurface }
                ToolTip.visible: hovered
                ToolTip.text: Messages.text("orderHistory")
                onClicked: page.push("pages/store/OrderHistoryPage.qml")
            }
        }
    }

    actions: [
        ToolButton {
            objectName: "planStoreOrders"
            contentItem: MaterialIcon { name: "receipt"; color: Theme.onSurface }
            ToolTip.visible: hovered
            ToolTip.text: Messages.text("orderHistory")
            onClicked: page.push("pages/store/OrderHistoryPage.qml")
        }
    ]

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
        // Inside the page's width, so a long hint wraps.
        width: Math.min(implicitWidth, parent.width - 32)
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
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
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

    // ---- The look: one of the two documents, built while plans are shown ----
    Loader {
        id: look
        objectName: "planStoreLook"
        anchors.fill: parent
        anchors.margins: vm.modern ? 16 : 0
        active: !vm.loading && vm.planCount > 0
        sourceComponent: vm.modern ? modernLook : classicLook
    }
    Component {
        id: classicLook
        PlanStoreClassic {
            store: vm
            compact: page.compact
        }
    }
    Component {
        id: modernLook
        PlanStoreModern { store: vm }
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
                    required property int index
                    required property string name
                    required property string line
                    required property bool selected
                    objectName: "planSheetRow"
                    width: ListView.view.width
                    background: Rectangle { color: row.selected ? Theme.alpha(Theme.primary, 0.1) : "transparent"; radius: 10 }
                    onClicked: { vm.selectPlan(row.index); planSheet.close() }
                    contentItem: RowLayout {
                        spacing: 12
                        MaterialIcon { name: "store"; color: row.selected ? Theme.accentInk : Theme.muted }
                        // Its texts fill too, so every row's name starts at one edge.
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                objectName: "planSheetName"
                                Layout.fillWidth: true
                                elide: Text.ElideRight
                                text: row.name
                                textFormat: Text.PlainText
                                color: Theme.onSurface
                                font.pixelSize: Theme.type.bodyLarge
                                font.weight: row.selected ? Font.Bold : Font.Normal
                            }
                            Text {
                                Layout.fillWidth: true
                                textFormat: Text.PlainText
                                text: row.line
                                color: Theme.mutedText
                                font.pixelSize: Theme.type.bodySmall
                            }
                        }
                        MaterialIcon { visible: row.selected; name: "check_circle"; color: Theme.accentInk }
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
        background: Rectangle { color: Theme.sheetSurface; radius: 16 }
        ColumnLayout {
            spacing: 16
            BusyIndicator { Layout.alignment: Qt.AlignHCenter; running: true; Material.accent: Theme.accentInk }
            Text {
                text: Messages.text("creatingOrder")
                color: Theme.onSurface
                font.pixelSize: Theme.type.bodyMedium
            }
        }
    }
}
