import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The code to scan: the panel's picture, or a QR code of its text. Payment
// Completed answers true, Cancel false.
CommonDialog {
    id: dialog
    objectName: "scanToPayDialog"
    property string payload
    property bool isPicture: false
    title: Messages.text("walletScanToPay")

    ColumnLayout {
        width: 280
        spacing: 12
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 216
            implicitHeight: 216
            radius: 12
            color: Theme.surfaceContainerLowest
            Image {
                id: picture
                anchors.centerIn: parent
                width: 200
                height: 200
                visible: dialog.isPicture && status !== Image.Error
                source: dialog.isPicture ? dialog.payload : ""
                fillMode: Image.PreserveAspectFit
            }
            ColumnLayout {
                anchors.centerIn: parent
                visible: dialog.isPicture && picture.status === Image.Error
                MaterialIcon { Layout.alignment: Qt.AlignHCenter; name: "broken_image"; size: 40; color: Theme.muted }
                Text {
                    text: Messages.text("walletQrLoadFailed")
                    color: Theme.mutedText
                    font.pixelSize: Theme.type.bodySmall
                }
            }
            QrCodeItem {
                objectName: "walletQrCode"
                anchors.centerIn: parent
                width: 200
                height: 200
                visible: !dialog.isPicture
                text: dialog.isPicture ? "" : dialog.payload
            }
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: Messages.text("walletScanQrHint")
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.type.bodyMedium
            wrapMode: Text.Wrap
        }
    }
    actions: [
        Button {
            objectName: "scanCancel"
            flat: true
            text: Messages.text("cancel")
            onClicked: dialog.closeWith(false)
        },
        Button {
            objectName: "scanCompleted"
            flat: true
            text: Messages.text("walletPaymentCompleted")
            onClicked: dialog.closeWith(true)
        }
    ]
}
