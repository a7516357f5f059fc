import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui

// Homepage Settings: one card per module of the catalogue, tapped to show or
// hide it on the home page, and the reset to the defaults.
Page {
    id: page
    objectName: "homepageSettingsPage"
    readonly property string language: Messages.localeName
    function t(key) { return page.language.length >= 0 ? Messages.message(key) : "" }
    background: Rectangle { color: Theme.surface }
    // The modules' glyphs in the icon font.
    readonly property var glyphs: ({
        subscription_card: 0xe8f7, traffic_display: 0xe9e4, location_selector: 0xe55f,
        mode_selector: 0xe8d4, subscription_banner: 0xef49, tun_switch: 0xe62f
    })

    HomepageSettingsState {
        id: vm
        onSnack: (text, kind, durationMs) => snackBar.show(text, kind === "reset" ? "success" : "primary", "", "", durationMs)
    }
    Component.onCompleted: vm.setUp()
    Component.onDestruction: vm.dispose()

    header: ToolBar {
        background: Rectangle { color: Theme.surface }
        RowLayout {
            anchors.fill: parent
            ToolButton {
                objectName: "homepageSettingsBack"
                contentItem: MaterialIcon { name: "arrow_back"; color: Theme.onSurface }
                onClicked: if (page.StackView.view) page.StackView.view.pop()
            }
            Label {
                Layout.fillWidth: true
                text: page.t("dashboardSettings")
                font.pixelSize: 18
                font.bold: true
                color: Theme.onSurface
            }
            ToolButton {
                objectName: "homepageSettingsReset"
                contentItem: DashboardIcon { codePoint: 0xe8b3; color: Theme.primary }
                ToolTip.visible: hovered
                ToolTip.text: page.t("resetToDefault")
                onClicked: vm.resetToDefaults()
            }
        }
    }

    BusyIndicator {
        anchors.centerIn: parent
        visible: vm.loading
        running: visible
    }

    Flickable {
        id: list
        anchors.fill: parent
        visible: !vm.loading
        contentHeight: cards.implicitHeight + 108
        clip: true
        ColumnLayout {
            id: cards
            x: 16
            y: 8
            width: list.width - 32
            spacing: 12

            Rectangle {
                objectName: "homepageSettingsHeader"
                Layout.fillWidth: true
                implicitHeight: headerRow.implicitHeight + 32
                radius: 16
                color: Theme.surfaceContainerHigh
                opacity: 0
                Component.onCompleted: opacity = 1
                Behavior on opacity { NumberAnimation { duration: 600; easing.type: Easing.InOutCubic } }
                RowLayout {
                    id: headerRow
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 12
                    Rectangle {
                        implicitWidth: 48
                        implicitHeight: 48
                        radius: 12
                        gradient: Gradient {
                            GradientStop { position: 0; color: Theme.primary }
                            GradientStop { position: 1; color: Theme.tertiary }
                        }
                        DashboardIcon { anchors.centerIn: parent; codePoint: 0xe99b; color: "white" }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Label {
                            Layout.fillWidth: true
                            text: page.t("customizeHomepageModules")
                            font.pixelSize: 16
                            font.bold: true
                            color: Theme.onSurface
                            wrapMode: Text.Wrap
                        }
                        Label {
                            Layout.fillWidth: true
                            text: page.t("selectModulesToDisplay")
                            font.pixelSize: 13
                            color: Theme.onSurfaceVariant
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }

            Repeater {
                model: vm.modules
                delegate: Rectangle {
                    id: card
                    required property var modelData
                    required property int index
                    readonly property bool shown: modelData.visible
                    readonly property bool entered: index < vm.entered
                    objectName: "moduleCard_" + modelData.id
                    Layout.fillWidth: true
                    implicitHeight: cardColumn.implicitHeight + 32
                    radius: 16
                    color: Theme.surfaceContainerLow
                    border.width: shown ? 2 : 1
                    border.color: shown ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.3) : Theme.outlineVariant
                    opacity: entered ? 1 : 0
                    transform: Translate { x: card.entered ? 0 : card.width * 0.3
                        Behavior on x { NumberAnimation { duration: 300 + 50 * card.index; easing.type: Easing.OutCubic } } }
                    Behavior on opacity { NumberAnimation { duration: 300 + 50 * card.index; easing.type: Easing.InCubic } }

                    ColumnLayout {
                        id: cardColumn
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.top: parent.top
                        anchors.margins: 16
                        spacing: 12
                        RowLayout {
                            spacing: 14
                            Rectangle {
                                implicitWidth: 56
                                implicitHeight: 56
                                radius: 14
                                color: card.shown ? Theme.primary : Theme.surfaceContainerHighest
                                DashboardIcon {
                                    anchors.centerIn: parent
                                    codePoint: page.glyphs[card.modelData.id] || 0xe3f4
                                    size: 26
                                    color: card.shown ? "white" : "#FF9E9E9E"
                                }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 4
                                Label {
                                    Layout.fillWidth: true
                                    text: page.language.length >= 0 ? card.modelData.name : ""
                                    font.pixelSize: 17
                                    font.bold: true
                                    color: card.shown ? Theme.onSurface : "#FF9E9E9E"
                                    elide: Text.ElideRight
                                }
                                Label {
                                    Layout.fillWidth: true
                                    text: card.modelData.description
                                    font.pixelSize: 13
                                    color: Theme.onSurfaceVariant
                                    wrapMode: Text.Wrap
                                }
                            }
                            Rectangle {
                                objectName: "moduleToggle_" + card.modelData.id
                                implicitWidth: 52
                                implicitHeight: 32
                                radius: 16
                                color: card.shown ? Theme.primary : Theme.surfaceContainerHighest
                                Rectangle {
                                    width: 28
                                    height: 28
                                    radius: 14
                                    y: 2
                                    x: card.shown ? parent.width - width - 2 : 2
                                    color: "white"
                                    Behavior on x { NumberAnimation { duration: 200 } }
                                }
                            }
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: vm.toggleModule(card.modelData.id, !card.shown)
                    }
                }
            }
        }
    }

    DashboardSnackBar {
        id: snackBar
    }
}
