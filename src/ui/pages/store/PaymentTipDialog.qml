import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// After the browser or the QR code: the result shows in the order history
// (View, "view") or later (Close, false).
CommonDialog {
    id: dialog
    property bool dismissable: false
    title: Messages.text("paymentTip")
    titleIcon: "info"
    actionsFill: true
    ColumnLayout {
        width: 320
        spacing: 10
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: Messages.text("paymentRedirected")
            wrapMode: Text.Wrap
            color: Theme.onSurface
            font.pixelSize: Theme.type.bodyLarge
            font.weight: Font.DemiBold
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: Messages.text("paymentCheckOrderHistory")
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.type.bodyMedium
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            MaterialIcon { name: "schedule"; size: 16; color: Theme.warning }
            Text {
                text: Messages.text("paymentResultDelay")
                color: Theme.warning
                font.pixelSize: Theme.type.bodySmall
            }
        }
    }
    actions: [
        Button {
            objectName: "paymentClose"
            flat: true
            outlined: true
            fitLabel: true
            text: Messages.text("paymentClose")
            onClicked: dialog.closeWith(false)
        },
        Button {
            id: view
            objectName: "paymentView"
            highlighted: true
            text: Messages.text("paymentView")
            onClicked: dialog.closeWith("view")
            contentItem: Item {
                implicitWidth: viewRow.implicitWidth
                implicitHeight: viewRow.implicitHeight
                RowLayout {
                    id: viewRow
                    anchors.centerIn: parent
                    spacing: 6
                    MaterialIcon { name: "history"; size: 18; color: view.labelColour }
                    Text {
                        text: view.text
                        textFormat: Text.PlainText
                        font: view.font
                        color: view.labelColour
                    }
                }
            }
        }
    ]
}
