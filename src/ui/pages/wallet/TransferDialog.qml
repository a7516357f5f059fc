import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// Commission into the balance; closes with true once the panel took it.
CommonDialog {
    id: dialog
    objectName: "transferDialog"
    property alias available: vm.available
    title: Messages.text("transferToBalance")

    TransferDialogState {
        id: vm
        onDone: dialog.closeWith(true)
    }

    ColumnLayout {
        width: 320
        spacing: 12
        Text {
            textFormat: Text.PlainText
            objectName: "transferAvailable"
            text: Messages.follow(vm.availableText)
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.type.bodyMedium
        }
        // The field's label above it: inside, beside the sign and the "All"
        // button, the words were cut.
        Text {
            objectName: "transferAmountLabel"
            Layout.fillWidth: true
            text: Messages.text("transferEnterAmount")
            textFormat: Text.PlainText
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.type.bodyMedium
            wrapMode: Text.Wrap
        }
        Rectangle {
            Layout.fillWidth: true
            radius: 10
            color: Theme.surfaceContainer
            implicitHeight: 52
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 4
                Text {
                    textFormat: Text.PlainText
                    text: Messages.follow(vm.currencySign)
                    color: Theme.onSurfaceVariant
                    font.pixelSize: Theme.type.titleMedium
                }
                TextField {
                    objectName: "transferAmount"
                    Layout.fillWidth: true
                    background: null
                    Accessible.name: Messages.text("transferEnterAmount")
                    inputMethodHints: Qt.ImhFormattedNumbersOnly
                    text: vm.amountText
                    onTextEdited: vm.amountText = text
                }
                Button {
                    objectName: "transferAll"
                    flat: true
                    Material.foreground: Theme.accentInk
                    text: Messages.text("withdrawAll")
                    onClicked: vm.fillAll()
                }
            }
        }
        Text {
            Layout.fillWidth: true
            text: Messages.text("transferHint")
            color: Theme.mutedText
            font.pixelSize: Theme.type.bodySmall
            wrapMode: Text.Wrap
        }
    }
    actions: [
        Button {
            objectName: "transferCancel"
            flat: true
            text: Messages.text("cancel")
            onClicked: dialog.closeWith(undefined)
        },
        Button {
            objectName: "transferConfirm"
            enabled: !vm.isSubmitting
            highlighted: true
            Material.accent: Theme.primary
            // While it runs: a small white progress indicator in place of the text.
            text: vm.isSubmitting ? "" : Messages.text("transferConfirm")
            onClicked: vm.submit()
            BusyIndicator {
                objectName: "transferBusy"
                anchors.centerIn: parent
                width: 20
                height: 20
                running: vm.isSubmitting
                visible: running
                Material.accent: Theme.onAccent
            }
        }
    ]
}
