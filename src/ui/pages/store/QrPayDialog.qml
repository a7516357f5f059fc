import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// Scan to pay: the panel's picture (http(s) only) or the code drawn here,
// on white in both brightnesses so it scans. True for "Payment Completed".
CommonDialog {
    id: dialog
    property bool dismissable: false
    property string payload
    title: Messages.text("paymentScanToPay")

    QrPayload { id: qr; payload: dialog.payload }

    ColumnLayout {
        width: 280
        spacing: 12
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 220
            height: 220
            radius: 8
            color: Theme.tone("qrBackground", Theme.surfaceContainerLowest)
            border.color: Theme.hairline
            QrCodeItem {
                objectName: "qrCode"
                anchors.centerIn: parent
                width: 200
                height: 200
                visible: !qr.isImage
                text: qr.isImage ? "" : dialog.payload
            }
            Image {
                id: picture
                objectName: "qrImage"
                anchors.centerIn: parent
                width: 200
                height: 200
                visible: qr.isImage && status === Image.Ready
                fillMode: Image.PreserveAspectFit
                source: qr.imageUrl
            }
            ColumnLayout {
                anchors.centerIn: parent
                visible: qr.isImage && picture.status !== Image.Ready && picture.status !== Image.Loading
                MaterialIcon { Layout.alignment: Qt.AlignHCenter; name: "error"; color: Theme.muted }
                Text {
                    text: Messages.text("paymentQrLoadFailed")
                    color: Theme.mutedText
                    font.pixelSize: Theme.type.bodySmall
                }
            }
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: Messages.text("paymentScanQrHint")
            color: Theme.mutedText
            font.pixelSize: Theme.type.bodySmall
        }
    }
    actions: [
        Button { objectName: "qrCancel"; flat: true; text: Messages.text("paymentCancelPay"); onClicked: dialog.closeWith(false) },
        Button { objectName: "qrCompleted"; highlighted: true; text: Messages.text("paymentCompleted"); onClicked: dialog.closeWith(true) }
    ]
}
