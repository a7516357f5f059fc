import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// Scan to pay, for the store and the wallet: the panel's picture (http(s)
// only, through the remote-image loader) or the code drawn here, on white in
// both brightnesses so it scans. The user says when it is paid: it closes
// with "completed" for "Payment Completed" and with false for Cancel. Only
// its buttons close it.
CommonDialog {
    id: dialog
    objectName: "scanToPayDialog"
    property bool dismissable: false
    property string payload
    // The texts: the store's unless the opener names its own.
    property string titleKey: "paymentScanToPay"
    property string hintKey: "paymentScanQrHint"
    property string failedKey: "paymentQrLoadFailed"
    property string cancelKey: "paymentCancelPay"
    property string completedKey: "paymentCompleted"
    title: Messages.text(titleKey)
    titleIcon: "crop_free"
    actionsFill: true

    QrPayload { id: qr; payload: dialog.payload }
    ColumnLayout {
        // As wide as a narrow window allows, so both buttons keep their words.
        width: Math.min(340, Math.max(280, dialog.Window.width - 80))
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
                asynchronous: true
                sourceSize: Qt.size(400, 400)
                source: RemoteImages.fitSourceFor(qr.imageUrl.toString())
            }
            Rectangle {
                objectName: "qrLoadFailed"
                anchors.centerIn: parent
                width: 200
                height: 200
                visible: qr.isImage && picture.status !== Image.Ready && picture.status !== Image.Loading
                color: Theme.tone("qrUnavailable", Theme.subtleFill)
                ColumnLayout {
                    anchors.centerIn: parent
                    MaterialIcon { Layout.alignment: Qt.AlignHCenter; name: "error"; color: Theme.muted }
                    Text {
                        textFormat: Text.PlainText
                        text: Messages.text(dialog.failedKey)
                        color: Theme.muted
                        font.pixelSize: Theme.type.bodySmall
                    }
                }
            }
        }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: Messages.text(dialog.hintKey)
            color: Theme.mutedText
            font.pixelSize: Theme.type.bodySmall
        }
    }
    actions: [
        Button {
            objectName: "qrCancel"
            flat: true
            outlined: true
            fitLabel: true
            text: Messages.text(dialog.cancelKey)
            onClicked: dialog.closeWith(false)
        },
        Button {
            objectName: "qrCompleted"
            highlighted: true
            fitLabel: true
            text: Messages.text(dialog.completedKey)
            onClicked: dialog.closeWith("completed")
        }
    ]
}
