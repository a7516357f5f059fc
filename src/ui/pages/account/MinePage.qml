import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The personal center: who is signed in, the plan, balances and traffic, the
// last seven days of traffic, and the menu of account, store, help and
// settings pages with the update check and the logout.
Page {
    id: page
    objectName: "minePage"
    readonly property color accent: Theme.accentInk

    // Every page carries its own title, which follows the language.
    function pushPage(document, properties) {
        const props = properties || {}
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
            page.pushPage(entry.action)
    }

    background: Rectangle {
        color: Theme.surface
    }

    MinePageState {
        id: vm
        onLoadingDialog: open => open ? loadingDialog.open() : loadingDialog.close()
        onCheckingDialog: open => open ? checkingDialog.open() : checkingDialog.close()
        onOpenPayment: (order, name) => page.pushPage("pages/store/PaymentPage.qml", { order: order, planName: name })
    }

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
                text: Messages.text("personalCenter")
                font.pixelSize: Theme.type.headlineSmall
                font.weight: Font.DemiBold
                color: Theme.onSurface
            }
            ToolButton {
                objectName: "mineRefresh"
                text: Icons.glyph("refresh")
                font.family: Icons.fontFamily
                font.pixelSize: Theme.type.headlineMedium
                ToolTip.visible: hovered
                ToolTip.text: Messages.text("refreshData")
                onClicked: vm.refreshData()
            }
            ToolButton {
                objectName: "mineDarkToggle"
                text: Icons.glyph(vm.isDark ? "light_mode" : "dark_mode")
                font.family: Icons.fontFamily
                font.pixelSize: Theme.type.headlineMedium
                ToolTip.visible: hovered
                ToolTip.text: vm.isDark ? Messages.text("switchToLightMode") : Messages.text("switchToDarkMode")
                onClicked: vm.toggleDarkMode()
            }
        }
    }

    Flickable {
        id: body
        anchors.fill: parent
        contentWidth: width
        // Room under the last row for the floating support button.
        contentHeight: column.implicitHeight + 32 + Theme.floatingButtonRoom
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        onDragEnded: if (contentY < -60) vm.refreshData()
        // While a sub-page covers it the page lays itself out without its
        // header, and a list scrolled to its end would come back 48 down:
        // the position from before is put back on return.
        property real keptY: 0
        onContentYChanged: if (page.visible) keptY = contentY
        Connections {
            target: page
            function onVisibleChanged() {
                if (page.visible)
                    Qt.callLater(function () {
                        body.contentY = Math.max(0, Math.min(body.keptY, body.contentHeight - body.height))
                    })
            }
        }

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
                        border.color: Theme.alpha(page.accent, 0.2)
                        // The initial on the accent until a picture is there, and
                        // whenever none can be had.
                        Rectangle {
                            anchors.centerIn: parent
                            width: 56
                            height: 56
                            radius: 28
                            visible: avatar.status !== Image.Ready && avatar.status !== Image.Loading
                            color: page.accent
                            Text {
                                textFormat: Text.PlainText
                                anchors.centerIn: parent
                                text: vm.initial
                                color: Theme.onPrimary
                                font.pixelSize: Theme.type.headlineLarge
                                font.weight: Font.Bold
                            }
                        }
                        // Loading: a spinning ring over a faint disc.
                        Rectangle {
                            anchors.centerIn: parent
                            width: 56
                            height: 56
                            radius: 28
                            visible: avatar.status === Image.Loading
                            color: Theme.alpha(page.accent, 0.12)
                            BusyIndicator {
                                anchors.centerIn: parent
                                width: 32
                                height: 32
                                running: parent.visible
                            }
                        }
                        // The picture comes round (covering 56 × 56, clipped to the circle).
                        Image {
                            id: avatar
                            objectName: "mineAvatar"
                            anchors.centerIn: parent
                            width: 56
                            height: 56
                            sourceSize: Qt.size(56, 56)
                            source: vm.avatarSource
                            asynchronous: true
                            cache: false
                            visible: status === Image.Ready
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        TooltipText {
                            objectName: "mineAccount"
                            Layout.fillWidth: true
                            text: Messages.follow(vm.accountText)
                            textFormat: Text.PlainText
                            color: Theme.onSurface
                            font.pixelSize: Theme.type.bodyLarge
                            font.weight: Font.DemiBold
                            // A narrow window breaks an address anywhere rather than cut it.
                            wrapMode: Text.WrapAnywhere
                            maximumLineCount: 2
                        }
                        // The badge follows the plan line, or goes under it where the card is narrow.
                        Flow {
                            Layout.fillWidth: true
                            spacing: 8
                            TooltipText {
                                objectName: "minePlan"
                                width: Math.min(implicitWidth, parent.width)
                                text: Messages.follow(vm.planLine)
                                textFormat: Text.PlainText
                                color: Theme.onSurfaceVariant
                                font.pixelSize: Theme.type.bodyMedium
                                wrapMode: Text.Wrap
                                maximumLineCount: 3
                            }
                            Rectangle {
                                implicitWidth: badge.implicitWidth + 12
                                implicitHeight: badge.implicitHeight + 4
                                radius: 6
                                color: Theme.tone(vm.statusTone, page.accent)
                                Text {
                                    id: badge
                                    textFormat: Text.PlainText
                                    anchors.centerIn: parent
                                    text: Messages.follow(vm.statusText)
                                    // On the accent's ink the text that reads on it.
                                    color: vm.statusTone === "accent" ? Theme.onColour(page.accent) : Theme.onAccent
                                    font.pixelSize: Theme.type.bodySmall
                                }
                            }
                        }
                        TooltipText {
                            objectName: "mineBalance"
                            // A narrow window gives it more lines before it cuts it.
                            wrapMode: Text.Wrap
                            maximumLineCount: 3
                            Layout.fillWidth: true
                            text: Messages.follow(vm.balanceLine)
                            color: page.accent
                            font.pixelSize: Theme.type.bodyMedium
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            TooltipText {
                                objectName: "mineTraffic"
                            // A narrow window gives it a second line before it cuts it.
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                                Layout.fillWidth: true
                                text: Messages.follow(vm.trafficLine)
                                color: Theme.tone(vm.trafficTone, Theme.onSurfaceVariant)
                                font.pixelSize: Theme.type.bodySmall
                                elide: Text.ElideRight
                            }
                            Button {
                                objectName: "mineResetTraffic"
                                visible: vm.showResetButton
                                flat: true
                                text: Icons.glyph("refresh") + " " + Messages.text("resetTraffic")
                                font.pixelSize: Theme.type.bodySmall
                                onClicked: vm.showResetTrafficDialog()
                            }
                        }
                        Rectangle {
                            Layout.fillWidth: true
                            height: 6
                            radius: 3
                            color: Theme.alpha(Theme.onSurface, 0.1)
                            Rectangle {
                                width: parent.width * vm.usageFraction
                                height: parent.height
                                radius: 3
                                color: Theme.tone(vm.usageTone, page.accent)
                            }
                        }
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: Icons.glyph("chevron_right")
                        font.family: Icons.fontFamily
                        font.pixelSize: Theme.type.headlineMedium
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
                            textFormat: Text.PlainText
                            text: Icons.glyph("bar_chart")
                            font.family: Icons.fontFamily
                            font.pixelSize: Theme.type.titleLarge
                            color: page.accent
                        }
                        Text {
                            Layout.fillWidth: true
                            text: Messages.text("trafficStats")
                            color: Theme.onSurface
                            font.pixelSize: Theme.type.titleSmall
                            font.weight: Font.DemiBold
                        }
                        ColumnLayout {
                            spacing: 0
                            Text {
                                textFormat: Text.PlainText
                                Layout.alignment: Qt.AlignRight
                                text: Messages.follow(vm.maxText)
                                color: page.accent
                                font.pixelSize: Theme.type.labelSmall
                                font.weight: Font.DemiBold
                            }
                            Text {
                                textFormat: Text.PlainText
                                Layout.alignment: Qt.AlignRight
                                text: Messages.follow(vm.minText)
                                color: Theme.premium
                                font.pixelSize: Theme.type.labelSmall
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
                                    textFormat: Text.PlainText
                                    Layout.fillWidth: true
                                    horizontalAlignment: index === 0 ? Text.AlignLeft : (index === vm.chartLabels.length - 1 ? Text.AlignRight : Text.AlignHCenter)
                                    text: modelData
                                    color: Theme.onSurfaceVariant
                                    font.pixelSize: Theme.type.labelSmall
                                }
                            }
                        }
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.margins: 40
                        visible: vm.chartState === "empty"
                        text: Messages.text("noTrafficData")
                        color: Theme.onSurfaceVariant
                    }
                    Text {
                        objectName: "mineTrafficError"
                        Layout.fillWidth: true
                        Layout.margins: 40
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        visible: vm.chartState === "failed"
                        text: Messages.follow(vm.chartErrorText)
                        color: Theme.error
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
                        // Composed from the catalogue: read again when the language changes.
                        model: Messages.follow(vm.menu)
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
                                    color: Theme.alpha(page.accent, 0.12)
                                    Text {
                                        textFormat: Text.PlainText
                                        anchors.centerIn: parent
                                        text: Icons.glyph(menuEntry.modelData.icon)
                                        font.family: Icons.fontFamily
                                        font.pixelSize: Theme.type.headlineMedium
                                        color: menuEntry.modelData.action === "logout" ? Theme.danger : page.accent
                                    }
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 2
                                    // Long texts wrap, so the chevron keeps its place on the card.
                                    Text {
                                        textFormat: Text.PlainText
                                        Layout.fillWidth: true
                                        text: menuEntry.modelData.title
                                        color: Theme.onSurface
                                        font.pixelSize: Theme.type.titleSmall
                                        font.weight: Font.Medium
                                        wrapMode: Text.Wrap
                                    }
                                    Text {
                                        textFormat: Text.PlainText
                                        Layout.fillWidth: true
                                        text: menuEntry.modelData.description
                                        color: Theme.onSurfaceVariant
                                        font.pixelSize: Theme.type.bodySmall
                                        wrapMode: Text.Wrap
                                        maximumLineCount: 2
                                        elide: Text.ElideRight
                                    }
                                }
                                Text {
                                    textFormat: Text.PlainText
                                    text: Icons.glyph("chevron_right")
                                    font.family: Icons.fontFamily
                                    font.pixelSize: Theme.type.headlineSmall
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
    Popup {
        id: loadingDialog
        anchors.centerIn: parent
        modal: true
        Overlay.modal: Scrim {}
        closePolicy: Popup.NoAutoClose
        BusyIndicator {
            running: loadingDialog.visible
        }
    }
    Popup {
        id: checkingDialog
        anchors.centerIn: parent
        modal: true
        Overlay.modal: Scrim {}
        closePolicy: Popup.NoAutoClose
        padding: 24
        ColumnLayout {
            spacing: 20
            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                running: checkingDialog.visible
            }
            Label {
                text: Messages.text("checkingUpdate")
            }
        }
    }
}
