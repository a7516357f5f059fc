import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// Makes an opaque colour from twelve presets or three channel sliders;
// Confirm closes with the colour, Cancel and a dismissal with nothing.
CommonDialog {
    id: dialog
    objectName: "colorPickerDialog"
    property color initial: Theme.brand
    title: Messages.text("colorPickerCustomColor")

    ColorPickerDialogState {
        id: vm
        initial: dialog.initial
    }

    ColumnLayout {
        width: 300
        spacing: 12
        Rectangle {
            objectName: "preview"
            Layout.fillWidth: true
            implicitHeight: 120
            radius: 16
            color: vm.color
            ColumnLayout {
                anchors.centerIn: parent
                spacing: 4
                MaterialIcon { Layout.alignment: Qt.AlignHCenter; name: "palette"; size: 40; color: Theme.onColour(vm.color) }
                Text {
                    objectName: "hexText"
                    Layout.alignment: Qt.AlignHCenter
                    text: vm.hex
                    color: Theme.onColour(vm.color)
                    font.pixelSize: Theme.type.titleLarge
                    font.weight: Font.Bold
                }
            }
        }
        Text {
            text: Messages.text("colorPickerQuickSelect")
            color: Theme.onSurface
            font.pixelSize: Theme.type.bodyMedium
            font.weight: Font.DemiBold
        }
        GridLayout {
            Layout.fillWidth: true
            columns: 6
            rowSpacing: 8
            Repeater {
                model: vm.presets
                delegate: Rectangle {
                    id: preset
                    required property int index
                    // The row's colour is the disc's.
                    required color
                    required property bool marked
                    objectName: "preset" + index
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 38
                    implicitHeight: 38
                    radius: 19
                    border.width: preset.marked ? 2.5 : 0
                    border.color: Theme.onColour(preset.color)
                    MaterialIcon {
                        anchors.centerIn: parent
                        visible: preset.marked
                        name: "check"
                        size: 16
                        color: Theme.onColour(preset.color)
                    }
                    TapHandler { onTapped: vm.pickPreset(index) }
                }
            }
        }
        Text {
            text: Messages.text("colorPickerCustomAdjust")
            color: Theme.onSurface
            font.pixelSize: Theme.type.bodyMedium
            font.weight: Font.DemiBold
        }
        Repeater {
            model: [
                { letter: "R", tone: "danger" },
                { letter: "G", tone: "success" },
                { letter: "B", tone: "info" }
            ]
            delegate: RowLayout {
                required property var modelData
                required property int index
                readonly property color tint: Theme.tone(modelData.tone, Theme.accentInk)
                readonly property real channel: index === 0 ? vm.red : index === 1 ? vm.green : vm.blue
                Layout.fillWidth: true
                spacing: 8
                Rectangle {
                    implicitWidth: 32
                    implicitHeight: 32
                    radius: 8
                    color: Theme.alpha(tint, 0.2)
                    Text {
                        anchors.centerIn: parent
                        text: modelData.letter
                        color: tint
                        font.pixelSize: Theme.type.bodyMedium
                        font.weight: Font.Bold
                    }
                }
                Slider {
                    objectName: "channel" + index
                    Material.accent: tint
                    Layout.fillWidth: true
                    from: 0
                    to: 255
                    stepSize: 1
                    value: channel
                    onMoved: vm.setChannel(index, value)
                }
                Text {
                    Layout.preferredWidth: 40
                    horizontalAlignment: Text.AlignRight
                    text: Math.trunc(channel)
                    color: Theme.onSurface
                    font.pixelSize: Theme.type.bodyMedium
                }
            }
        }
    }

    actions: [
        Button {
            objectName: "pickerCancel"
            flat: true
            text: Messages.text("cancel")
            onClicked: dialog.closeWith(undefined)
        },
        Button {
            objectName: "pickerConfirm"
            text: Messages.text("confirm")
            Material.background: vm.color
            Material.foreground: Theme.onColour(vm.color)
            onClicked: dialog.closeWith(vm.color)
        }
    ]
}
