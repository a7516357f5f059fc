import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The current upload and download speeds.
Item {
    id: root
    objectName: "trafficDisplayModule"
    implicitHeight: card.implicitHeight
    implicitWidth: 360

    TrafficDisplayState {
        id: vm
    }

    Rectangle {
        id: card
        width: root.width
        implicitHeight: 88
        radius: 24
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.surfaceContainerLow }
            GradientStop { position: 1; color: Theme.surfaceContainer }
        }
        border.width: 1
        border.color: Theme.outlineVariant

        RowLayout {
            anchors.fill: parent
            anchors.margins: 16
            spacing: 0
            Repeater {
                model: [
                    { icon: "arrow_upward", tile: Theme.accentInk, tint: Theme.alpha(Theme.primary, 0.15), label: "uploadSpeed", value: vm.uploadText },
                    { icon: "arrow_downward", tile: Theme.info, tint: Theme.alpha(Theme.info, 0.15), label: "downloadSpeed", value: vm.downloadText }
                ]
                delegate: RowLayout {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    spacing: 0
                    Rectangle {
                        visible: index > 0
                        width: 1
                        height: 48
                        gradient: Gradient {
                            GradientStop { position: 0; color: "transparent" }
                            GradientStop { position: 0.5; color: Theme.outlineVariant }
                            GradientStop { position: 1; color: "transparent" }
                        }
                    }
                    Item {
                        Layout.fillWidth: true
                        implicitHeight: half.implicitHeight
                        RowLayout {
                            id: half
                            anchors.centerIn: parent
                            spacing: 12
                            Rectangle {
                                width: 40
                                height: 40
                                radius: 12
                                color: modelData.tint
                                ModuleGlyph {
                                    anchors.centerIn: parent
                                    name: modelData.icon
                                    color: modelData.tile
                                }
                            }
                            ColumnLayout {
                                spacing: 2
                                Label {
                                    textFormat: Text.PlainText
                                    text: Messages.text(modelData.label)
                                    font.pixelSize: Theme.type.label
                                    color: Theme.onSurfaceVariant
                                }
                                Label {
                                    textFormat: Text.PlainText
                                    objectName: "speed_" + modelData.label
                                    text: modelData.value
                                    font.pixelSize: Theme.type.titleMedium
                                    font.bold: true
                                    color: Theme.onSurface
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
