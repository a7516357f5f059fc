import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The sheet that files a ticket: subject, priority (Medium to start) and
// description; Submit stays disabled while a request runs. What was typed
// goes with the sheet.
Popup {
    id: sheet
    objectName: "createTicketSheet"
    property bool busy: false
    property int level: 1
    signal submit(string subject, string message, int level)
    parent: Overlay.overlay
    width: parent ? Math.min(parent.width, 640) : 0
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    height: Math.min(implicitHeight, parent ? parent.height : implicitHeight)
    modal: true
    Overlay.modal: Scrim {}
    padding: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    enter: Transition {
        NumberAnimation { property: "y"; from: sheet.parent ? sheet.parent.height : 0; duration: 250; easing.type: Easing.OutCubic }
    }
    background: Rectangle {
        color: Theme.surface
        radius: 20
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 20; color: parent.color }
    }
    contentItem: Flickable {
        implicitHeight: form.implicitHeight
        contentHeight: form.implicitHeight
        clip: true
        ColumnLayout {
            id: form
            width: parent.width
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                Text { Layout.fillWidth: true; text: Messages.text("ticketCreate"); color: Theme.onSurface; font.pixelSize: Theme.type.titleLarge; font.bold: true }
                ToolButton {
                    objectName: "createTicketClose"
                    contentItem: MaterialIcon { name: "close" }
                    onClicked: sheet.close()
                }
            }
            Text { Layout.topMargin: 12; text: Messages.text("ticketSubject"); color: Theme.onSurface; font.pixelSize: Theme.type.bodyMedium; font.weight: Font.Medium }
            TextField {
                id: subject
                objectName: "ticketSubjectField"
                Layout.fillWidth: true
                placeholderText: Messages.text("ticketSubjectHint")
                leftPadding: 16
                rightPadding: 16
                topPadding: 14
                bottomPadding: 14
                background: Rectangle { radius: 12; color: Theme.surfaceContainerHighest }
            }
            Text { Layout.topMargin: 8; text: Messages.text("ticketPriority"); color: Theme.onSurface; font.pixelSize: Theme.type.bodyMedium; font.weight: Font.Medium }
            RowLayout {
                spacing: 8
                Repeater {
                    model: [
                        { value: 0, key: "ticketPriorityLow", role: "success" },
                        { value: 1, key: "ticketPriorityMedium", role: "warning" },
                        { value: 2, key: "ticketPriorityHigh", role: "danger" }
                    ]
                    delegate: Rectangle {
                        id: chip
                        required property var modelData
                        readonly property bool selected: sheet.level === modelData.value
                        readonly property color tone: Theme.tone(modelData.role, Theme.muted)
                        objectName: "priority_" + modelData.value
                        implicitWidth: chipText.implicitWidth + 32
                        implicitHeight: chipText.implicitHeight + 16
                        radius: 20
                        color: selected ? Theme.alpha(tone, 0.2) : "transparent"
                        border.color: selected ? tone : Theme.outlineVariant
                        Text {
                            id: chipText
                            textFormat: Text.PlainText
                            anchors.centerIn: parent
                            text: Messages.text(chip.modelData.key)
                            color: chip.selected ? chip.tone : Theme.onSurfaceVariant
                            font.weight: chip.selected ? Font.DemiBold : Font.Normal
                        }
                        MouseArea { anchors.fill: parent; onClicked: sheet.level = chip.modelData.value }
                    }
                }
            }
            Text { Layout.topMargin: 8; text: Messages.text("ticketMessage"); color: Theme.onSurface; font.pixelSize: Theme.type.bodyMedium; font.weight: Font.Medium }
            ScrollView {
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(Math.max(message.implicitHeight, 80), 140)
                TextArea {
                    id: message
                    objectName: "ticketMessageField"
                    placeholderText: Messages.text("ticketMessageHint")
                    wrapMode: TextEdit.Wrap
                    padding: 16
                    background: Rectangle { radius: 12; color: Theme.surfaceContainerHighest }
                }
            }
            Button {
                objectName: "ticketSubmit"
                Layout.fillWidth: true
                Layout.topMargin: 16
                highlighted: true
                cornerRadius: 12
                topPadding: 16
                bottomPadding: 16
                enabled: !sheet.busy
                text: Messages.text("ticketSubmit")
                onClicked: sheet.submit(subject.text, message.text, sheet.level)
            }
        }
    }
}
