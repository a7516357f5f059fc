import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The plan store's layout: classic or modern, stored at a tap.
PageScaffold {
    id: page
    objectName: "planStyleSettingsPage"
    title: Messages.text("planUIStyle")
    readonly property color accent: Theme.brand

    PlanStyleSettingsPageState {
        id: vm
    }

    BusyIndicator {
        anchors.centerIn: parent
        visible: vm.isLoading
        running: visible
    }

    Flickable {
        id: flick
        anchors.fill: parent
        visible: !vm.isLoading
        // Room under the last row for the floating support button.
        contentHeight: column.implicitHeight + 32 + Theme.floatingButtonRoom
        clip: true
        opacity: visible ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 600 } }
        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: flick.width - 32
            spacing: 12
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: head.implicitHeight + 32
                radius: 16
                color: Theme.alpha(page.accent, 0.08)
                RowLayout {
                    id: head
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 16
                    MaterialIcon { name: "store"; size: 32; color: page.accent }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: Messages.text("selectYourPreferredStyle")
                            color: Theme.onSurface
                            font.pixelSize: Theme.type.bodyLarge
                            font.weight: Font.DemiBold
                        }
                        Text {
                            Layout.fillWidth: true
                            text: Messages.text("makePageMatchPreference")
                            color: Theme.onSurfaceVariant
                            font.pixelSize: Theme.type.bodyMedium
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
            Repeater {
                model: [
                    { key: "classic", icon: "grid_view", title: "classicStyle", desc: "classicStyleDesc" },
                    { key: "modern", icon: "dashboard_customize", title: "modernStyle", desc: "modernStyleDesc" }
                ]
                delegate: ItemDelegate {
                    required property var modelData
                    readonly property bool selected: vm.style === modelData.key
                    objectName: "style_" + modelData.key
                    Layout.fillWidth: true
                    padding: 16
                    background: Rectangle {
                        radius: 16
                        color: Theme.surfaceContainerLow
                        border.width: 2
                        border.color: selected ? page.accent : Theme.hairline
                        Behavior on border.color { ColorAnimation { duration: 300 } }
                    }
                    onClicked: vm.applyStyle(modelData.key)
                    contentItem: RowLayout {
                        spacing: 16
                        Rectangle {
                            implicitWidth: 48
                            implicitHeight: 48
                            radius: 12
                            color: selected ? page.accent : Theme.subtleFill
                            MaterialIcon {
                                anchors.centerIn: parent
                                name: modelData.icon
                                size: 24
                                color: selected ? Theme.onColour(page.accent) : Theme.mutedText
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                Layout.fillWidth: true
                                text: Messages.text(modelData.title)
                                color: Theme.onSurface
                                font.pixelSize: Theme.type.bodyLarge
                                font.weight: Font.DemiBold
                            }
                            Text {
                                Layout.fillWidth: true
                                text: Messages.text(modelData.desc)
                                color: Theme.onSurfaceVariant
                                font.pixelSize: Theme.type.bodyMedium
                                wrapMode: Text.Wrap
                            }
                        }
                        MaterialIcon {
                            visible: selected
                            name: "check_circle"
                            size: 24
                            color: page.accent
                        }
                    }
                }
            }
        }
    }
}
