import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// After an order the balance paid at once: waits for the activation (at
// most 15 s) and says how it went; closes only by its button.
CommonDialog {
    id: dialog
    property bool dismissable: false

    PaymentResultState { id: vm }

    ColumnLayout {
        width: 280
        spacing: 10
        BusyIndicator { Layout.alignment: Qt.AlignHCenter; visible: vm.verifying; running: vm.verifying }
        MaterialIcon {
            Layout.alignment: Qt.AlignHCenter
            visible: !vm.verifying
            name: vm.activated ? "check_circle" : "info"
            size: 64
            color: vm.activated ? Theme.success : Theme.accentInk
        }
        Text {
            textFormat: Text.PlainText
            objectName: "resultTitle"
            Layout.alignment: Qt.AlignHCenter
            text: vm.title
            color: Theme.onSurface
            font.pixelSize: Theme.type.titleLarge
            font.weight: Font.Bold
        }
        Text {
            textFormat: Text.PlainText
            objectName: "resultMessage"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: vm.message
            color: Theme.mutedText
            font.pixelSize: Theme.type.bodyMedium
        }
    }
    actions: [
        Button {
            objectName: "resultDone"
            highlighted: true
            enabled: !vm.verifying
            text: vm.buttonText
            onClicked: dialog.closeWith(true)
        }
    ]
}
