import QtQuick
import Kerravo.Ui

// The wallet's scan to pay: the widgets' dialog with the wallet's texts.
// Closes with "completed" (Payment Completed) or false (Cancel).
QrPayDialog {
    titleKey: "walletScanToPay"
    hintKey: "walletScanQrHint"
    failedKey: "walletQrLoadFailed"
    cancelKey: "cancel"
    completedKey: "walletPaymentCompleted"
}
