import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The customer-support chat in an embedded view that stays on the chat's
// host, under a working-hours banner; a failure view with Reload when the
// view or the address cannot be had.
PageScaffold {
    id: page
    objectName: "customerSupportPage"
    pageLabel: "customerSupport"
    title: Messages.text("contactSupportTitle")

    CustomerSupportPageState { id: vm }

    actions: [
        ToolButton {
            objectName: "supportRefresh"
            contentItem: MaterialIcon { name: "refresh" }
            ToolTip.visible: hovered
            ToolTip.text: Messages.text("refresh")
            onClicked: if (web.item) web.item.reload()
        }
    ]

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Rectangle {
            objectName: "workingHours"
            Layout.fillWidth: true
            Layout.preferredHeight: vm.showWorkingHours ? 48 : 0
            opacity: vm.showWorkingHours ? 1 : 0
            clip: true
            color: Theme.alpha(Theme.primary, 0.08)
            Behavior on Layout.preferredHeight { NumberAnimation { duration: 300 } }
            Behavior on opacity { NumberAnimation { duration: 200 } }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                spacing: 8
                Rectangle { width: 8; height: 8; radius: 4; color: Theme.success }
                Text { Layout.fillWidth: true; text: Messages.text("supportWorkingHours"); color: Theme.onSurface; font.pixelSize: Theme.type.bodyMedium; wrapMode: Text.Wrap; maximumLineCount: 2; elide: Text.ElideRight }
                ToolButton {
                    objectName: "workingHoursClose"
                    contentItem: MaterialIcon { name: "close"; size: 18 }
                    onClicked: vm.closeBanner()
                }
            }
        }
        ProgressBar {
            Layout.fillWidth: true
            Layout.preferredHeight: 2
            visible: vm.progress > 0 && vm.progress < 1
            value: vm.progress
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            BusyIndicator {
                anchors.centerIn: parent
                visible: vm.isLoading && vm.chatUrl.length === 0
                running: visible
            }
            Loader {
                id: web
                anchors.fill: parent
                active: !vm.hasError && vm.chatUrl.length > 0
                source: "SupportWebView.qml"
                onLoaded: {
                    item.policy = vm
                    item.userAgent = vm.userAgent
                    item.script = vm.styleScript
                    item.url = vm.chatUrl
                }
            }
            ColumnLayout {
                objectName: "supportFailure"
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 460)
                visible: vm.hasError
                spacing: 12
                MaterialIcon { Layout.alignment: Qt.AlignHCenter; name: "support"; size: 64; color: Theme.alpha(Theme.error, 0.6) }
                Text { textFormat: Text.PlainText; objectName: "supportFailureTitle"; Layout.fillWidth: true; text: Messages.follow(vm.failureTitle); horizontalAlignment: Text.AlignHCenter; wrapMode: Text.Wrap; color: Theme.onSurface; font.pixelSize: Theme.type.titleMedium; font.bold: true }
                Text { Layout.fillWidth: true; text: vm.failureMessage; textFormat: Text.PlainText; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.Wrap; color: Theme.onSurfaceVariant; font.pixelSize: Theme.type.bodyMedium }
                AddressToCopy {
                    Layout.fillWidth: true
                    visible: vm.showAddress
                    address: vm.chatUrl
                    onCopy: vm.copyAddress()
                }
                Button {
                    id: reloadButton
                    objectName: "supportReload"
                    Layout.alignment: Qt.AlignHCenter
                    // As root no page shows inside, so reloading cannot help.
                    visible: !vm.asRoot
                    highlighted: true
                    cornerRadius: 8
                    text: Messages.text("reload")
                    contentItem: Row {
                        spacing: 8
                        MaterialIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "refresh"
                            size: 18
                            color: reloadButton.labelColour
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: reloadButton.text
                            font: reloadButton.font
                            color: reloadButton.labelColour
                        }
                    }
                    onClicked: vm.retry()
                }
                Button {
                    objectName: "supportOpenInBrowser"
                    Layout.alignment: Qt.AlignHCenter
                    visible: vm.chatUrl.length > 0 && !vm.noBrowser
                    flat: !vm.asRoot
                    highlighted: vm.asRoot
                    text: Messages.text("openInBrowserButton")
                    onClicked: vm.openInBrowser()
                }
            }
        }
    }
}
