import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import Kerravo.Ui
import Kerravo.Style

// Where to save a file: the folder (opened at `folder`, moved by its rows and
// the up row), its files for reference, and the file name (proposed as
// `fileName`). Save closes with the chosen file's URL; Cancel and the barrier
// close without one.
CommonDialog {
    id: dialog
    objectName: "saveFileDialog"
    property url folder
    property string fileName

    FolderListModel {
        id: entries
        folder: dialog.folder
        showDirsFirst: true
        showDotAndDotDot: false
        showHidden: false
        sortField: FolderListModel.Name
    }

    function choose() {
        const name = nameField.text.trim()
        if (name.length === 0)
            return
        const base = dialog.folder.toString()
        dialog.closeWith((base.endsWith("/") ? base : base + "/") + encodeURIComponent(name))
    }

    ColumnLayout {
        width: 420
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            spacing: 4
            ToolButton {
                objectName: "saveFolderUp"
                enabled: entries.parentFolder.toString().length > 0
                contentItem: MaterialIcon { name: "arrow_upward" }
                onClicked: dialog.folder = entries.parentFolder
            }
            Text {
                objectName: "saveFolderPath"
                Layout.fillWidth: true
                text: decodeURIComponent(dialog.folder.toString().replace(/^file:\/\//, ""))
                textFormat: Text.PlainText
                elide: Text.ElideLeft
                color: Theme.onSurfaceVariant
                font.pixelSize: Theme.type.bodyMedium
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 220
            radius: 8
            color: Theme.surfaceContainerLow
            border.color: Theme.alpha(Theme.outline, 0.3)
            ListView {
                id: list
                objectName: "saveFolderEntries"
                anchors.fill: parent
                anchors.margins: 4
                clip: true
                model: entries
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                delegate: ItemDelegate {
                    required property string fileName
                    required property bool fileIsDir
                    required property url fileUrl
                    width: list.width
                    height: 36
                    contentItem: RowLayout {
                        spacing: 8
                        MaterialIcon {
                            name: fileIsDir ? "folder" : "description"
                            size: 18
                            color: fileIsDir ? Theme.accentInk : Theme.onSurfaceVariant
                        }
                        Text {
                            Layout.fillWidth: true
                            text: fileName
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            color: fileIsDir ? Theme.onSurface : Theme.onSurfaceVariant
                            font.pixelSize: Theme.type.bodyMedium
                        }
                    }
                    // A folder opens; a file lends its name (to replace it).
                    onClicked: {
                        if (fileIsDir)
                            dialog.folder = fileUrl
                        else
                            nameField.text = fileName
                    }
                }
            }
        }
        TextField {
            id: nameField
            objectName: "saveFileName"
            Layout.fillWidth: true
            text: dialog.fileName
            selectByMouse: true
            onAccepted: dialog.choose()
        }
    }

    actions: [
        Button {
            objectName: "saveFileCancel"
            flat: true
            text: Messages.text("cancel")
            onClicked: dialog.closeWith(undefined)
        },
        Button {
            objectName: "saveFileSave"
            flat: true
            enabled: nameField.text.trim().length > 0
            text: Messages.text("save")
            onClicked: dialog.choose()
        }
    ]
}
