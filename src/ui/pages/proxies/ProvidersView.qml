import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Kerravo.Ui
import Kerravo.Style

// The providers sheet's body: the core's proxy providers, then its rule
// providers; a section without rows shows nothing, not even its title. The
// update of all of them is the sheet's action (the opener's bar).
Item {
    id: view
    objectName: "providersView"
    function updateAll() { providers.updateAll() }

    ProvidersModel {
        id: providers
        onChooseUploadFile: (name, folder) => {
            openDialog.providerName = name
            openDialog.currentFolder = folder
            openDialog.open()
        }
    }
    FileDialog {
        id: openDialog
        property string providerName
        fileMode: FileDialog.OpenFile
        nameFilters: ["*"]
        onAccepted: providers.uploadFile(providerName, selectedFile)
        // A cancelled pick uploads nothing; the groups are refreshed all the same.
        onRejected: providers.uploadFile(providerName, "")
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 16
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        Column {
            id: column
            width: parent.width
            Repeater {
                model: [
                    { key: "proxyProviders", rows: providers.proxyProviders },
                    { key: "ruleProviders", rows: providers.ruleProviders }
                ]
                delegate: Column {
                    id: section
                    required property var modelData
                    objectName: "providersSection_" + modelData.key
                    width: column.width
                    visible: modelData.rows.length > 0
                    SectionHeader {
                        title: Messages.text(section.modelData.key)
                    }
                    Repeater {
                        model: section.modelData.rows
                        delegate: ExternalProviderItem {
                            required property var modelData
                            width: column.width
                            provider: modelData
                            onSyncRequested: providers.sync(modelData.name)
                            onUploadRequested: providers.upload(modelData.name)
                        }
                    }
                }
            }
        }
    }
}
