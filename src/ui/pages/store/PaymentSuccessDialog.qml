import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// A settled payment; closes only by Done.
CommonDialog {
    id: dialog
    property bool dismissable: false
    ColumnLayout {
        width: 280
        spacing: 8
        MaterialIcon { Layout.alignment: Qt.AlignHCenter; name: "check_circle"; size: 64; color: Theme.success }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: Messages.text("paymentSuccess")
            color: Theme.onSurface
            font.pixelSize: Theme.type.titleLarge
            font.weight: Font.Bold
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: Messages.text("paymentPlanActivating")
            color: Theme.mutedText
            font.pixelSize: Theme.type.bodyMedium
        }
    }
    actions: [
        Button { objectName: "paymentDone"; highlighted: true; text: Messages.text("paymentComplete"); onClicked: dialog.closeWith(true) }
    ]
}
