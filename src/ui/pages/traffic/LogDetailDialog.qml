import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui

// One log line in full, selectable.
CommonDialog {
    id: dialog
    property string payload
    property string level
    property string levelColor
    property string dateTime
    title: Messages.localeName, Messages.message("details", [Messages.message("log")])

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
            font.pixelSize: 16
        }
        TextEdit {
            readOnly: true
            selectByMouse: true
            text: dialog.dateTime
            color: Theme.onSurfaceVariant
            font.pixelSize: 12
        }
    }
    actions: [
        Button {
            flat: true
            text: Messages.message("confirm")
            onClicked: dialog.closeWith(true)
        }
    ]
}
