import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The update check's answer: with a new version "Update Now" closes with
// true and "Later" with false; otherwise one button that closes with false.
CommonDialog {
    id: dialog
    objectName: "mineUpdateDialog"
    property string heading
    property string message
    property bool showUpdate: false
    // The check failed: a warning badge, not the one of an up-to-date client.
    property bool failed: false

    title: heading

    ColumnLayout {
        width: 332
        spacing: 12
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 80
            height: 80
            radius: 40
            color: dialog.failed ? Theme.danger : Theme.primary
            Text {
                textFormat: Text.PlainText
                anchors.centerIn: parent
                text: Icons.glyph(dialog.failed ? "error" : dialog.showUpdate ? "new_releases" : "verified")
                font.family: Icons.fontFamily
                font.pixelSize: Theme.type.displayLarge
                color: Theme.onPrimary
            }
        }
        ScrollView {
            id: updateScroll
            Layout.fillWidth: true
            Layout.maximumHeight: 200
            // Wrapped to the dialog's width: the text scrolls down, never sideways.
            contentWidth: availableWidth
            Label {
                objectName: "mineUpdateMessage"
                width: updateScroll.availableWidth
                text: dialog.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                lineHeight: 1.5
            }
        }
    }

    actions: [
        Button {
            text: dialog.showUpdate ? Messages.text("updateLater") : Messages.text("iKnow")
            flat: dialog.showUpdate
            onClicked: dialog.closeWith(false)
        },
        Button {
            visible: dialog.showUpdate
            text: Messages.text("updateNow")
            onClicked: dialog.closeWith(true)
        }
    ]
}
