import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kerravo.Ui

// The personal center: who is signed in, the plan, balances and traffic, the
// last seven days of traffic, and the menu of account, store, help and
// settings pages with the update check and the logout.
Page {
    id: page
    objectName: "minePage"
    readonly property color accent: Theme.primary

    function pushPage(document, title, properties) {
        const props = Object.assign({ title: title }, properties || {})
        if (page.StackView.view)
            page.StackView.view.push(AccountUi.pageUrl(document), props)
        else
            subPages.push(AccountUi.pageUrl(document), props)
    }
    function runEntry(entry) {
        if (entry.action === "checkUpdate")
            vm.checkForUpdate()
        else if (entry.action === "logout")
            vm.logout()
        else
            page.pushPage(entry.action, entry.title)
    }

    background: Rectangle {
        color: Theme.surface
    }

    MinePageState {
        id: vm
        onSnack: (kind, text, durationMs) => snack.show(kind, text, durationMs, false)
        onResetDialog: (volumeLine, priceLine) => {
            resetDialog.volumeLine = volumeLine
            resetDialog.priceLine = priceLine
            resetDialog.open()
        }
        onLoadingDialog: open => open ? loadingDialog.open() : loadingDialog.close()
        onCheckingDialog: open => open ? checkingDialog.open() : checkingDialog.close()
        onUpdateDialog: (title, message, showUpdateButton) => {
            updateDialog.heading = title
            updateDialog.message = message
            updateDialog.showUpdate = showUpdateButton
            updateDialog.open()
        }
        onLogoutDialog: logoutDialog.open()
        onOpenPayment: (order, name) => page.pushPage("pages/store/PaymentPage.qml", name, { order: order, planName: name })
    }
    Component.onCompleted: vm.setUp()
    Component.onDestruction: vm.dispose()

    // Pages the menu opens when the personal center is not itself on a stack
    // (inside the home frame).
    StackView {
        id: subPages
        anchors.fill: parent
        z: 10
        visible: depth > 0
    }

    header: ToolBar {
        Material.background: Theme.surface
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            Label {
                Layout.fillWidth: true
                text: Messages.message("personalCenter")
                font.pixelSize: 20
                font.weight: Font.DemiBold
                color: Theme.onSurface
            }
            ToolButton {
                objectName: "mineRefresh"
                text: AccountUi.glyph("refresh")
                font.family: Icons.fontFamily
                font.pixelSize: 22
                ToolTip.visible: hovered
                ToolTip.text: Messages.message("refreshData")
                onClicked: vm.refreshData()
            }
            ToolButton {
                objectName: "mineDarkToggle"
                text: AccountUi.glyph(vm.isDark ? "light_mode" : "dark_mode")
                font.family: Icons.fontFamily
                font.pixelSize: 22
                ToolTip.visible: hovered
                ToolTip.text: vm.isDark ? Messages.message("switchToLightMode") : Messages.message("switchToDarkMode")
                onClicked: vm.toggleDarkMode()
            }
        }
    }

    Flickable {
        id: body
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        onDragEnded: if (contentY < -60) vm.refreshData()

        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: body.width - 32
            spacing: 16

            // ---- The user card ----
            Rectangle {
                objectName: "mineUserCard"
                Layout.fillWidth: true
                implicitHeight: cardRow.implicitHeight + 32
                radius: 16
                color: Theme.surfaceContainerLow
                RowLayout {
                    id: cardRow
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 14
                    Rectangle {
                        Layout.alignment: Qt.AlignTop
                        width: 60
                        height: 60
                        radius: 30
                        color: "transparent"
                        border.width: 2
                        border.color: Qt.rgba(page.accent.r, page.accent.g, page.accent.b, 0.2)
                        Rectangle {
                            anchors.centerIn: parent
                            width: 56
                            height: 56
                            radius: 28
                            color: page.accent
                            Text {
                                anchors.centerIn: parent
                                text: vm.initial
                                color: Theme.onPrimary
                                font.pixelSize: 24
                                font.weight: Font.Bold
                            }
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        TooltipText {
                            objectName: "mineAccount"
                            Layout.fillWidth: true
                            text: vm.accountText
                            color: Theme.onSurface
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                            elide: Text.ElideRight
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            TooltipText {
                                objectName: "minePlan"
                                Layout.fillWidth: true
                                text: vm.planLine
                                color: Theme.onSurfaceVariant
                                font.pixelSize: 14
                                elide: Text.ElideRight
                            }
                            Rectangle {
                                implicitWidth: badge.implicitWidth + 12
                                implicitHeight: badge.implicitHeight + 4
                                radius: 6
                                color: vm.status === "active" ? page.accent : vm.status === "expired" ? "#E53935" : vm.status === "exhausted" ? "#FB8C00" : "#9E9E9E"
                                Text {
                                    id: badge
                                    anchors.centerIn: parent
                                    text: vm.statusText
                                    color: "white"
                                    font.pixelSize: 12
                                }
                            }
                        }
                        TooltipText {
                            objectName: "mineBalance"
                            Layout.fillWidth: true
                            text: vm.balanceLine
                            color: page.accent
                            font.pixelSize: 14
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            TooltipText {
                                objectName: "mineTraffic"
                                Layout.fillWidth: true
                                text: vm.trafficLine
                                color: vm.usageShare >= 80 ? "#FB8C00" : Theme.onSurfaceVariant
                                font.pixelSize: 12
                                elide: Text.ElideRight
                            }
                            Button {
                                objectName: "mineResetTraffic"
                                visible: vm.showResetButton
                                flat: true
                                text: AccountUi.glyph("refresh") + " " + Messages.message("resetTraffic")
                                font.pixelSize: 12
                                onClicked: vm.showResetTrafficDialog()
                            }
                        }
                        Rectangle {
                            Layout.fillWidth: true
                            height: 6
                            radius: 3
                            color: Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.1)
                            Rectangle {
                                width: parent.width * vm.usageFraction
                                height: parent.height
                                radius: 3
                                color: vm.usageShare >= 90 ? "#E53935" : vm.usageShare >= 80 ? "#FB8C00" : page.accent
                            }
                        }
                    }
                    Text {
                        text: AccountUi.glyph("chevron_right")
                        font.family: Icons.fontFamily
                        font.pixelSize: 22
                        color: Theme.onSurfaceVariant
                    }
                }
            }

            // ---- The daily traffic chart ----
            Rectangle {
                objectName: "mineTrafficChart"
                Layout.fillWidth: true
                implicitHeight: chartColumn.implicitHeight + 32
                radius: 16
                color: Theme.surfaceContainerLow
                ColumnLayout {
                    id: chartColumn
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 16
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            text: AccountUi.glyph("bar_chart")
                            font.family: Icons.fontFamily
                            font.pixelSize: 18
                            color: page.accent
                        }
                        Text {
                            Layout.fillWidth: true
                            text: Messages.message("trafficStats")
                            color: Theme.onSurface
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                        }
                        ColumnLayout {
                            spacing: 0
                            Text {
                                Layout.alignment: Qt.AlignRight
                                text: vm.maxText
                                color: page.accent
                                font.pixelSize: 11
                                font.weight: Font.DemiBold
                            }
                            Text {
                                Layout.alignment: Qt.AlignRight
                                text: vm.minText
                                color: "#E65100"
                                font.pixelSize: 11
                                font.weight: Font.DemiBold
                            }
                        }
                    }
                    BusyIndicator {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.margins: 40
                        visible: vm.chartState === "loading"
                        running: visible
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        visible: vm.chartState === "points"
                        spacing: 8
                        TrafficLineChart {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 120
                            values: vm.chartValues
                            lineColor: page.accent
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            Repeater {
                                model: vm.chartLabels
                                delegate: Text {
                                    required property string modelData
                                    required property int index
                                    Layout.fillWidth: true
                                    horizontalAlignment: index === 0 ? Text.AlignLeft : (index === vm.chartLabels.length - 1 ? Text.AlignRight : Text.AlignHCenter)
                                    text: modelData
                                    color: Theme.onSurfaceVariant
                                    font.pixelSize: 11
                                }
                            }
                        }
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.margins: 40
                        visible: vm.chartState === "empty"
                        text: Messages.message("noTrafficData")
                        color: Theme.onSurfaceVariant
                    }
                }
            }

            // ---- The menu ----
            Rectangle {
                objectName: "mineMenu"
                Layout.fillWidth: true
                implicitHeight: menuColumn.implicitHeight + 8
                radius: 16
                color: Theme.surfaceContainerLow
                ColumnLayout {
                    id: menuColumn
                    anchors.fill: parent
                    anchors.margins: 4
                    spacing: 0
                    Repeater {
                        model: vm.menu
                        delegate: ItemDelegate {
                            id: menuEntry
                            required property var modelData
                            objectName: "mineMenu_" + modelData.icon
                            Layout.fillWidth: true
                            onClicked: page.runEntry(modelData)
                            contentItem: RowLayout {
                                spacing: 14
                                Rectangle {
                                    width: 40
                                    height: 40
                                    radius: 12
                                    color: Qt.rgba(page.accent.r, page.accent.g, page.accent.b, 0.12)
                                    Text {
                                        anchors.centerIn: parent
                                        text: AccountUi.glyph(menuEntry.modelData.icon)
                                        font.family: Icons.fontFamily
                                        font.pixelSize: 22
                                        color: menuEntry.modelData.action === "logout" ? "#E53935" : page.accent
                                    }
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 2
                                    Text {
                                        text: menuEntry.modelData.title
                                        color: Theme.onSurface
                                        font.pixelSize: 15
                                        font.weight: Font.Medium
                                    }
                                    Text {
                                        Layout.fillWidth: true
                                        text: menuEntry.modelData.description
                                        color: Theme.onSurfaceVariant
                                        font.pixelSize: 12
                                        elide: Text.ElideRight
                                    }
                                }
                                Text {
                                    text: AccountUi.glyph("chevron_right")
                                    font.family: Icons.fontFamily
                                    font.pixelSize: 20
                                    color: Theme.onSurfaceVariant
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // ---- Dialogs ----
    Dialog {
        id: resetDialog
        property string volumeLine
        property string priceLine
        anchors.centerIn: parent
        modal: true
        title: Messages.message("trafficReset")
        ColumnLayout {
            spacing: 10
            Label {
                text: Messages.message("confirmResetTraffic")
            }
            Label {
                text: resetDialog.volumeLine
            }
            Label {
                text: resetDialog.priceLine
            }
            Label {
                text: Messages.message("resetTrafficNote")
                color: Theme.onSurfaceVariant
            }
        }
        footer: DialogButtonBox {
            Button {
                text: Messages.message("cancel")
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                text: Messages.message("confirmReset")
                Material.background: "#FB8C00"
                Material.foreground: "white"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: vm.confirmResetTraffic()
    }
    Popup {
        id: loadingDialog
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.NoAutoClose
        BusyIndicator {
            running: loadingDialog.visible
        }
    }
    Popup {
        id: checkingDialog
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.NoAutoClose
        padding: 24
        ColumnLayout {
            spacing: 20
            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                running: checkingDialog.visible
            }
            Label {
                text: Messages.message("checkingUpdate")
            }
        }
    }
    Dialog {
        id: updateDialog
        objectName: "mineUpdateDialog"
        property string heading
        property string message
        property bool showUpdate: false
        anchors.centerIn: parent
        width: Math.min(page.width - 48, 380)
        modal: true
        title: heading
        ColumnLayout {
            width: parent.width
            spacing: 12
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                width: 80
                height: 80
                radius: 40
                color: page.accent
                Text {
                    anchors.centerIn: parent
                    text: AccountUi.glyph(updateDialog.showUpdate ? "new_releases" : "verified")
                    font.family: Icons.fontFamily
                    font.pixelSize: 40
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
                    text: updateDialog.message
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    lineHeight: 1.5
                }
            }
        }
        footer: DialogButtonBox {
            Button {
                text: updateDialog.showUpdate ? Messages.message("updateLater") : Messages.message("iKnow")
                flat: updateDialog.showUpdate
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                visible: updateDialog.showUpdate
                text: Messages.message("updateNow")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: vm.updateNow()
    }
    Dialog {
        id: logoutDialog
        anchors.centerIn: parent
        modal: true
        title: Messages.message("logoutAccount")
        Label {
            text: Messages.message("confirmLogout")
        }
        footer: DialogButtonBox {
            Button {
                text: Messages.message("cancel")
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "mineConfirmLogout"
                text: Messages.message("confirmLogoutBtn")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: vm.confirmLogout()
    }

    AccountSnackBar {
        id: snack
    }
}
