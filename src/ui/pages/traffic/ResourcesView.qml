import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The geo data files of the core: size and age of each copy (or that it is
// missing), its download address, the edit of that address and a download now.
PageScaffold {
    id: page
    objectName: "resourcesView"
    title: Messages.text("resources")
    pageLabel: "resources"

    ResourcesViewState {
        id: vm
    }

    property int editingRow: -1
    property int editDialog: -1
    Connections {
        target: Dialogs
        enabled: page.editDialog >= 0
        function onFinished(id, result) {
            if (id !== page.editDialog)
                return
            page.editDialog = -1
            vm.submitUrl(page.editingRow, result)
        }
    }
    function editUrl(row, label, url, defaultUrl) {
        page.editingRow = row
        page.editDialog = Dialogs.open("pages/traffic/UrlEditDialog.qml",
                                       { title: label, value: url, defaultValue: defaultUrl })
    }

    ListView {
        id: list
        objectName: "resourcesList"
        anchors.fill: parent
        clip: true
        model: vm
        delegate: Item {
            id: row
            required property int index
            required property string label
            required property string url
            required property string fileInfo
            required property bool isUpdating
            required property string defaultUrl
            width: list.width
            implicitHeight: column.implicitHeight + 16
            ColumnLayout {
                id: column
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                anchors.topMargin: 8
                spacing: 0
                Text {
                    objectName: "geoLabel"
                    text: row.label
                    color: Theme.onSurface
                    font.pixelSize: Theme.type.bodyLarge
                }
                ColumnLayout {
                    visible: row.url.length > 0
                    Layout.fillWidth: true
                    spacing: 0
                    Item { implicitHeight: 6 }
                    Text {
                        objectName: "geoInfo"
                        Layout.preferredHeight: 20
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                        text: row.fileInfo
                        color: Theme.onSurfaceVariant
                        font.pixelSize: Theme.type.bodyMedium
                    }
                    Item { implicitHeight: 4 }
                    Text {
                        objectName: "geoUrl"
                        Layout.fillWidth: true
                        text: row.url
                        wrapMode: Text.WrapAnywhere
                        color: Theme.lightColor(Theme.onSurface)
                        font.pixelSize: Theme.type.bodyMedium
                    }
                    Item { implicitHeight: 12 }
                    RowLayout {
                        spacing: 8
                        CommonChip {
                            objectName: "geoEdit"
                            label: Messages.text("edit")
                            iconName: "edit"
                            onClicked: page.editUrl(row.index, row.label, row.url, row.defaultUrl)
                        }
                        Item {
                            visible: row.isUpdating
                            implicitWidth: 30
                            implicitHeight: 30
                            BusyIndicator {
                                anchors.fill: parent
                                running: row.isUpdating
                            }
                        }
                        CommonChip {
                            objectName: "geoSync"
                            visible: !row.isUpdating
                            label: Messages.text("sync")
                            iconName: "sync"
                            onClicked: vm.sync(row.index)
                        }
                    }
                    Item { implicitHeight: 6 }
                }
            }
            Rectangle {
                visible: row.index < list.count - 1
                anchors.bottom: parent.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                height: 1
                color: Theme.outlineVariant
            }
        }
    }
}
