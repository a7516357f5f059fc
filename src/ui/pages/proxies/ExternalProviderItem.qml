import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

// One provider: its name, the time since its update and its entries, the
// subscription line when it reports one, and the Upload and Sync chips (a
// ring in place of Sync while it updates).
Item {
    id: item
    objectName: "externalProviderItem"
    property var provider: ({})
    signal syncRequested()
    signal uploadRequested()
    implicitHeight: column.implicitHeight + 8

    Column {
        id: column
        x: 16
        y: 4
        width: parent.width - 32
        Text {
            width: parent.width
            text: item.provider.name || ""
            elide: Text.ElideRight
            font.pixelSize: Theme.type.bodyLarge
            color: Theme.onSurface
        }
        Item { width: 1; height: 4 }
        Text {
            objectName: "providerDetail"
            width: parent.width
            text: item.provider.detail || ""
            elide: Text.ElideRight
            font.pixelSize: Theme.type.bodyMedium
            color: Theme.onSurfaceVariant
        }
        Item { width: 1; height: 4 }
        Column {
            objectName: "providerSubscription"
            visible: (item.provider.subscription || "").length > 0
            width: parent.width
            Rectangle {
                objectName: "providerUsage"
                width: parent.width
                height: 6
                radius: 3
                color: Theme.alpha(Theme.schemePrimary, 0.15)
                Rectangle {
                    width: parent.width * Math.max(0, Math.min(1, item.provider.progress || 0))
                    height: parent.height
                    radius: 3
                    color: Theme.schemePrimary
                }
            }
            Item { width: 1; height: 8 }
            Text {
                width: parent.width
                text: item.provider.subscription || ""
                elide: Text.ElideRight
                font.pixelSize: Theme.type.bodySmall
                font.weight: Font.Medium
                color: Theme.alpha(Theme.onSurface, 0.8)
            }
            Item { width: 1; height: 4 }
        }
        Item { width: 1; height: 8 }
        Flow {
            width: parent.width
            spacing: 12
            CommonChip {
                objectName: "uploadChip"
                label: Messages.text("upload")
                iconName: "file_upload"
                onClicked: item.uploadRequested()
            }
            CommonChip {
                objectName: "syncChip"
                visible: item.provider.isHttp === true && item.provider.isUpdating !== true
                label: Messages.text("sync")
                iconName: "sync"
                onClicked: item.syncRequested()
            }
            Item {
                objectName: "syncRing"
                visible: item.provider.isHttp === true && item.provider.isUpdating === true
                width: 30
                height: 30
                BusyIndicator {
                    anchors.fill: parent
                    anchors.margins: 2
                    running: parent.visible
                }
            }
        }
        Item { width: 1; height: 4 }
    }
}
