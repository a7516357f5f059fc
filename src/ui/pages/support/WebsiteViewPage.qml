import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The official website inside the application: an https site kept to its
// host family, with refresh and "open in browser"; without a web runtime a
// notice offers the browser instead.
PageScaffold {
    id: page
    objectName: "websiteViewPage"
    pageLabel: "websiteView"
    title: Messages.text("websiteTitle")
    property string url

    WebsiteViewPageState {
        id: vm
        url: page.url
    }

    actions: [
        ToolButton {
            objectName: "websiteRefresh"
            contentItem: MaterialIcon { name: "refresh" }
            onClicked: vm.available ? (web.item ? web.item.reload() : undefined) : vm.openInBrowser()
        },
        ToolButton {
            objectName: "websiteOpenInBrowser"
            contentItem: MaterialIcon { name: "open_in_new" }
            onClicked: vm.openInBrowser()
        }
    ]

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        ProgressBar {
            Layout.fillWidth: true
            Layout.preferredHeight: 2
            visible: vm.available && vm.isLoading && vm.progress > 0
            value: vm.progress
        }
        Loader {
            id: web
            Layout.fillWidth: true
            Layout.fillHeight: true
            // Without a web view it takes no room; the notice is the page.
            visible: active
            active: vm.available
            source: "SupportWebView.qml"
            onLoaded: {
                item.policy = vm
                item.url = vm.url
            }
        }
    }
    // In the middle of the page, whatever its height, with its button in view.
    ColumnLayout {
        objectName: "websiteUnavailable"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 460)
        visible: !vm.available
        spacing: 12
        MaterialIcon { Layout.alignment: Qt.AlignHCenter; name: "public"; size: 64 }
        Text { objectName: "websiteUnavailableTitle"; Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.Wrap; textFormat: Text.PlainText; text: Messages.follow(vm.unavailableTitle); color: Theme.onSurface; font.pixelSize: Theme.type.titleMedium; font.bold: true }
        Text { objectName: "websiteUnavailableBody"; Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.Wrap; textFormat: Text.PlainText; text: Messages.follow(vm.unavailableBody); color: Theme.onSurfaceVariant }
        AddressToCopy {
            Layout.fillWidth: true
            visible: vm.showAddress
            address: vm.address
            onCopy: vm.copyAddress()
        }
        Button { objectName: "websiteUnavailableOpen"; Layout.alignment: Qt.AlignHCenter; visible: !vm.noBrowser; highlighted: true; text: Messages.text("openInBrowserButton"); onClicked: vm.openInBrowser() }
    }
}
