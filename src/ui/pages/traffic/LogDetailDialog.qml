import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// One log line in full, selectable.
CommonDialog {
    id: dialog
    property string payload
    property string level
    property string levelColor
    property string dateTime
    title: Messages.text("details", [Messages.text("log")])

    ColumnLayout {
        width: 400
        spacing: 8
        TextEdit {
            objectName: "logDetailPayload"
            Layout.fillWidth: true
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            text: dialog.payload
            color: dialog.levelColor.length > 0 ? dialog.levelColor : Theme.onSurface
            font.pixelSize: Theme.type.bodyLarge
        }
        TextEdit {
            readOnly: true
            selectByMouse: true
            text: dialog.dateTime
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.type.bodySmall
        }
    }
    actions: [
        Button {
            flat: true
            text: Messages.text("confirm")
            onClicked: dialog.closeWith(true)
        }
    ]
}
