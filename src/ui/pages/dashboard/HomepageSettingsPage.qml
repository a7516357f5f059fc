import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// Homepage Settings: one card per module of the catalogue, tapped to show or
// hide it on the home page, and the reset to the defaults.
PageScaffold {
    id: page
    objectName: "homepageSettingsPage"
    pageLabel: "homepageSettings"
    title: page.t("dashboardSettings")
    backVisible: true
    function t(key) { return Messages.text(key) }
    // The modules' icons by name.
    readonly property var glyphs: ({
        subscription_card: "card_membership", traffic_display: "speed", location_selector: "place",
        mode_selector: "swap_horiz", subscription_banner: "campaign", tun_switch: "vpn_lock"
    })
    // Each module's fixed mock-up, shown under its card while it is on.
    readonly property var previews: ({
        subscription_card: "modules/SubscriptionCardPreview.qml", traffic_display: "modules/TrafficDisplayPreview.qml",
        location_selector: "modules/LocationSelectorPreview.qml", mode_selector: "modules/ModeSelectorPreview.qml",
        subscription_banner: "modules/SubscriptionBannerPreview.qml", tun_switch: "modules/TunSwitchPreview.qml"
    })

    HomepageSettingsState {
        id: vm
    }

    actions: [
        ToolButton {
            objectName: "homepageSettingsReset"
            contentItem: MaterialIcon { name: "restore"; color: Theme.accentInk }
            ToolTip.visible: hovered
            ToolTip.text: page.t("resetToDefault")
            onClicked: vm.resetToDefaults()
        }
    ]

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
                        MaterialIcon { anchors.centerIn: parent; name: "dashboard_customize"; color: Theme.onPrimary }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Label {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: page.t("customizeHomepageModules")
                            font.pixelSize: Theme.type.bodyLarge
                            font.bold: true
                            color: Theme.onSurface
                            wrapMode: Text.Wrap
                        }
                        Label {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: page.t("selectModulesToDisplay")
                            font.pixelSize: Theme.type.label
                            color: Theme.onSurfaceVariant
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }

            Repeater {
                model: Messages.follow(vm.modules)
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
                    border.color: shown ? Theme.alpha(Theme.primary, 0.3) : Theme.outlineVariant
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
                                MaterialIcon {
                                    anchors.centerIn: parent
                                    name: page.glyphs[card.modelData.id] || "image"
                                    size: 26
                                    color: card.shown ? Theme.onPrimary : Theme.muted
                                }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 4
                                Label {
                                    textFormat: Text.PlainText
                                    Layout.fillWidth: true
                                    text: card.modelData.name
                                    font.pixelSize: Theme.type.titleMedium
                                    font.bold: true
                                    color: card.shown ? Theme.onSurface : Theme.muted
                                    // A long name (ja) takes a second line on a narrow page.
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                }
                                Label {
                                    textFormat: Text.PlainText
                                    Layout.fillWidth: true
                                    text: card.modelData.description
                                    font.pixelSize: Theme.type.label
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
                                    color: Theme.onPrimary
                                    Behavior on x { NumberAnimation { duration: 200 } }
                                }
                            }
                        }
                        // The module's preview: 80 high while it is shown,
                        // growing and shrinking in 300 ms; none while hidden.
                        Rectangle {
                            objectName: "modulePreview_" + card.modelData.id
                            Layout.fillWidth: true
                            Layout.preferredHeight: card.shown ? 80 : 0
                            visible: Layout.preferredHeight > 0
                            radius: 12
                            clip: true
                            color: Theme.surfaceContainer
                            Behavior on Layout.preferredHeight { NumberAnimation { duration: 300; easing.type: Easing.InOutCubic } }
                            Loader {
                                objectName: "modulePreviewContent"
                                width: parent.width
                                height: 80
                                active: card.shown || parent.visible
                                source: page.previews[card.modelData.id] || ""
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
}
