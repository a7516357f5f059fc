import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The support tickets as cards, newest activity first; a card opens the
// conversation (the list reloads when it closes), the floating button the
// sheet that files a new ticket.
PageScaffold {
    id: page
    objectName: "ticketListPage"
    pageLabel: "tickets"
    title: Messages.text("ticketSystem")

    TicketListPageState {
        id: vm
        onTicketCreated: if (page.sheet) page.sheet.close()
    }

    property var sheet: null
    // The navigator the conversation went on, kept from the push: while the
    // conversation covers it this page is out of the scene and its own
    // StackView.view reads null, so the pop is heard on the kept one.
    property var conversation: null
    Connections {
        target: page.conversation ? page.conversation.view : null
        function onDepthChanged() {
            if (page.conversation && page.conversation.view.depth <= page.conversation.depth) {
                page.conversation = null
                vm.loadTickets()
            }
        }
    }
    function openTicket(ticket) {
        const view = page.StackView.view
        if (!view)
            return
        page.conversation = { view: view, depth: view.depth }
        view.push(Qt.resolvedUrl("TicketDetailPage.qml"), { ticket: ticket })
    }
    function openCreateSheet() {
        page.sheet = createSheet.createObject(page)
        page.sheet.open()
    }

    actions: [
        ToolButton {
            objectName: "ticketsRefresh"
            contentItem: MaterialIcon { name: "refresh" }
            ToolTip.visible: hovered
            ToolTip.text: Messages.text("refresh")
            onClicked: vm.loadTickets()
        }
    ]

    floatingButton: Component {
        Button {
            id: createButton
            objectName: "ticketCreate"
            highlighted: true
            text: Messages.text("ticketCreate")
            leftPadding: 16
            rightPadding: 20
            contentItem: Row {
                spacing: 8
                MaterialIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "add"
                    size: 20
                    color: createButton.labelColour
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: createButton.text
                    font: createButton.font
                    color: createButton.labelColour
                }
            }
            onClicked: page.openCreateSheet()
        }
    }

    SupportStateView {
        anchors.fill: parent
        loading: vm.loading
        failed: vm.hasError
        errorText: Messages.follow(vm.errorText)
        emptyIcon: "ticket"
        emptyTitle: vm.tickets.count === 0 ? Messages.text("ticketEmpty") : ""
        emptyText: Messages.text("ticketEmptyDesc")
        onRetry: vm.loadTickets()
    }

    ListView {
        id: list
        objectName: "ticketList"
        anchors.fill: parent
        anchors.margins: 16
        visible: !vm.loading && !vm.hasError && vm.tickets.count > 0
        spacing: 12
        clip: true
        model: vm.tickets
        onDragEnded: if (contentY < -64) vm.loadTickets()
        delegate: ItemDelegate {
            id: card
            objectName: "ticketCard"
            required property int index
            required property string subject
            required property string statusText
            required property string statusRole
            required property string levelText
            required property string levelRole
            required property string createdText
            width: list.width
            padding: 16
            onClicked: page.openTicket(vm.tickets.get(index))
            background: Rectangle {
                radius: 16
                color: card.hovered ? Theme.surfaceContainer : Theme.surfaceContainerLow
                border.color: Theme.outlineVariant
            }
            contentItem: ColumnLayout {
                spacing: 12
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    Text {
                        Layout.fillWidth: true
                        text: card.subject
                        textFormat: Text.PlainText
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        color: Theme.onSurface
                        font.pixelSize: Theme.type.titleMedium
                        font.weight: Font.DemiBold
                    }
                    TicketBadge { objectName: "ticketStatus"; text: card.statusText; tone: Theme.tone(card.statusRole, Theme.muted); radius: 12 }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    TicketBadge { objectName: "ticketLevel"; text: card.levelText; tone: Theme.tone(card.levelRole, Theme.muted); radius: 8 }
                    Item { Layout.fillWidth: true }
                    MaterialIcon { name: "schedule"; size: 14 }
                    Text { textFormat: Text.PlainText; objectName: "ticketCreated"; text: card.createdText; color: Theme.onSurfaceVariant; font.pixelSize: Theme.type.bodySmall }
                    MaterialIcon { Layout.leftMargin: 4; name: "chevron_right"; size: 18 }
                }
            }
        }
    }

    Component {
        id: createSheet
        CreateTicketSheet {
            busy: vm.submitting
            onSubmit: (subject, message, level) => vm.submitTicket(subject, message, level)
            onClosed: { page.sheet = null; destroy() }
        }
    }
}
