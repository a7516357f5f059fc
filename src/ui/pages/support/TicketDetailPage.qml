import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// One ticket as a conversation: support on the start side, the user on the
// end side, a reply bar and a menu to refresh or close while it is open.
PageScaffold {
    id: page
    objectName: "ticketDetailPage"
    pageLabel: "ticketDetail"
    property var ticket: ({})
    title: vm.subject

    TicketDetailPageState {
        id: vm
        ticket: page.ticket
        onReplySent: reply.text = ""
        onScrollToEnd: Qt.callLater(function () { messages.positionViewAtEnd() })
        onFinished: if (page.StackView.view) page.StackView.view.pop()
    }

    // The title is the subject with the ticket's status under it.
    appBar: Component {
        Rectangle {
            color: Theme.surface
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                spacing: 4
                ToolButton {
                    objectName: "pageBack"
                    contentItem: MaterialIcon { name: "arrow_back"; color: Theme.onSurface }
                    onClicked: if (page.StackView.view) page.StackView.view.pop()
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        objectName: "pageTitle"
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        text: vm.subject
                        color: Theme.onSurface
                        font.pixelSize: Theme.type.bodyLarge
                        font.bold: true
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Text {
                        objectName: "ticketDetailStatus"
                        textFormat: Text.PlainText
                        text: Messages.follow(vm.statusText)
                        color: Theme.tone(vm.statusRole, Theme.muted)
                        font.pixelSize: Theme.type.bodySmall
                        font.weight: Font.Medium
                    }
                }
                ToolButton {
                    objectName: "ticketMenu"
                    visible: vm.isOpen
                    contentItem: MaterialIcon { name: "more_vert" }
                    onClicked: menu.open()
                    Popup {
                        id: menu
                        y: parent.height
                        x: parent.width - width
                        padding: 0
                        background: null
                        contentItem: CommonPopupMenu {
                            radius: 12
                            items: [
                                { label: Messages.text("refresh"), icon: "refresh", action: function () { vm.menuSelected("refresh") } },
                                { label: Messages.text("ticketClose"), icon: "close", color: Theme.danger,
                                  action: function () { vm.menuSelected("close") } }
                            ]
                            onCloseRequested: menu.close()
                        }
                    }
                }
            }
        }
    }

    BusyIndicator {
        anchors.centerIn: parent
        visible: vm.loading
        running: visible
    }

    ColumnLayout {
        anchors.fill: parent
        visible: !vm.loading
        spacing: 0
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ColumnLayout {
                objectName: "ticketNoMessages"
                anchors.centerIn: parent
                visible: vm.messages.count === 0
                MaterialIcon { Layout.alignment: Qt.AlignHCenter; name: "chat_bubble_outline"; size: 64 }
                Text { Layout.topMargin: 16; text: Messages.text("ticketNoMessages"); color: Theme.onSurfaceVariant }
            }
            ListView {
                id: messages
                objectName: "ticketMessages"
                anchors.fill: parent
                anchors.margins: 16
                visible: vm.messages.count > 0
                spacing: 16
                clip: true
                model: vm.messages
                delegate: RowLayout {
                    id: row
                    objectName: isMe ? "ownMessage" : "supportMessage"
                    required property string message
                    required property bool isMe
                    required property string time
                    width: messages.width
                    layoutDirection: row.isMe ? Qt.RightToLeft : Qt.LeftToRight
                    spacing: 8
                    Rectangle {
                        Layout.alignment: Qt.AlignTop
                        width: 36
                        height: 36
                        radius: 18
                        color: Theme.alpha(row.isMe ? Theme.primary : Theme.info, 0.2)
                        MaterialIcon { anchors.centerIn: parent; name: row.isMe ? "person" : "headset"; size: 20; color: row.isMe ? Theme.accentInk : Theme.info }
                    }
                    ColumnLayout {
                        Layout.maximumWidth: messages.width * 0.75
                        spacing: 4
                        Rectangle {
                            Layout.alignment: row.isMe ? Qt.AlignRight : Qt.AlignLeft
                            implicitWidth: Math.min(bubbleText.implicitWidth, messages.width * 0.75 - 32) + 32
                            implicitHeight: bubbleText.implicitHeight + 24
                            radius: 16
                            color: row.isMe ? Theme.primary : Theme.surfaceContainerHigh
                            Text {
                                id: bubbleText
                                x: 16
                                y: 12
                                width: Math.min(implicitWidth, messages.width * 0.75 - 32)
                                text: row.message
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: row.isMe ? Theme.onPrimary : Theme.onSurface
                                font.pixelSize: Theme.type.bodyLarge
                                lineHeight: 1.4
                            }
                        }
                        Text {
                            textFormat: Text.PlainText
                            Layout.alignment: row.isMe ? Qt.AlignRight : Qt.AlignLeft
                            text: row.time
                            color: Theme.onSurfaceVariant
                            font.pixelSize: Theme.type.micro
                        }
                    }
                    Item { Layout.fillWidth: true }
                }
            }
        }
        Rectangle {
            objectName: "replyBar"
            Layout.fillWidth: true
            visible: vm.isOpen
            implicitHeight: replyRow.implicitHeight + 24
            color: Theme.surfaceContainerLow
            RowLayout {
                id: replyRow
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                anchors.topMargin: 12
                anchors.bottomMargin: 12
                spacing: 12
                ScrollView {
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(Math.max(reply.implicitHeight, 44), 160)
                    TextArea {
                        id: reply
                        objectName: "replyField"
                        placeholderText: Messages.text("ticketInputHint")
                        wrapMode: TextEdit.Wrap
                        leftPadding: 20
                        rightPadding: 20
                        topPadding: 12
                        bottomPadding: 12
                        background: Rectangle { radius: 24; color: Theme.surfaceContainerHighest }
                    }
                }
                AbstractButton {
                    objectName: "replySend"
                    Layout.preferredWidth: 48
                    Layout.preferredHeight: 48
                    enabled: !vm.sending
                    onClicked: vm.sendReply(reply.text)
                    background: Rectangle { radius: 24; color: Theme.primary }
                    contentItem: Item {
                        MaterialIcon { anchors.centerIn: parent; visible: !vm.sending; name: "send"; size: 20; color: Theme.onPrimary }
                        BusyIndicator { anchors.centerIn: parent; visible: vm.sending; running: visible; width: 24; height: 24 }
                    }
                }
            }
        }
    }
}
