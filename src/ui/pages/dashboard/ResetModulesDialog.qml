import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui

// The homepage settings' reset question: true for Confirm, false for Cancel.
CommonDialog {
    id: dialog
    objectName: "resetDialog"

    ColumnLayout {
        width: 292
        spacing: 12
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 64
            implicitHeight: 64
            radius: 32
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.1)
            DashboardIcon { anchors.centerIn: parent; codePoint: 0xe8b3; size: 32; color: Theme.primary }
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: Messages.message("resetToDefaultSettings")
            font.pixelSize: 20
            font.bold: true
            wrapMode: Text.Wrap
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: Messages.message("allModulesWillRestore")
            color: "#FF757575"
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Button {
                Layout.fillWidth: true
                text: Messages.message("cancel")
                flat: true
                onClicked: dialog.closeWith(false)
            }
            Button {
                objectName: "resetConfirm"
                Layout.fillWidth: true
                text: Messages.message("confirm")
                highlighted: true
                onClicked: dialog.closeWith(true)
            }
        }
    }
}
