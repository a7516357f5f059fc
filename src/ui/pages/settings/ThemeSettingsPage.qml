import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The theme settings: mode, colour, pure black, font size and the colour
// reset. Every control writes the theme record at once; the window follows.
PageScaffold {
    id: page
    objectName: "themeSettingsPage"
    title: Messages.text("themeSettings")
    readonly property color accent: vm.themeColor
    // Text and icons in the accent on the page's surfaces: the scheme's tone
    // of it, which reads on light and dark alike (a yellow seed itself does
    // not on a light surface).
    readonly property color accentInk: Theme.schemePrimary

    ThemeSettingsPageState {
        id: vm
    }

    property int pickerDialog: -1
    Connections {
        target: Dialogs
        enabled: page.pickerDialog >= 0
        function onFinished(id, result) {
            if (id !== page.pickerDialog)
                return
            page.pickerDialog = -1
            if (result !== undefined)
                vm.addCustomColor(result)
        }
    }
    function openPicker() {
        pickerDialog = Dialogs.open("pages/settings/ColorPickerDialog.qml", { initial: vm.themeColor })
    }

    component Card: Rectangle {
        id: card
        property string title
        property string icon
        property alias trailing: trailingSlot.data
        default property alias content: cardBody.data
        Layout.fillWidth: true
        implicitHeight: cardColumn.implicitHeight + 32
        radius: 16
        color: Theme.surfaceContainerLow
        ColumnLayout {
            id: cardColumn
            anchors.fill: parent
            anchors.margins: 16
            spacing: 12
            RowLayout {
                spacing: 12
                Rectangle {
                    implicitWidth: 36
                    implicitHeight: 36
                    radius: 10
                    gradient: Gradient {
                        GradientStop { position: 0; color: page.accent }
                        GradientStop { position: 1; color: Theme.alpha(page.accent, 0.8) }
                    }
                    MaterialIcon { anchors.centerIn: parent; name: card.icon; size: 20; color: Theme.onColour(page.accent) }
                }
                Text {
                    Layout.fillWidth: true
                    text: card.title
                    color: Theme.onSurface
                    font.pixelSize: Theme.type.bodyLarge
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }
                Item { id: trailingSlot; implicitWidth: childrenRect.width; implicitHeight: childrenRect.height }
            }
            ColumnLayout {
                id: cardBody
                Layout.fillWidth: true
                spacing: 8
            }
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        // Room under the last row for the floating support button.
        contentHeight: column.implicitHeight + 48 + Theme.floatingButtonRoom
        clip: true
        ScrollBar.vertical: ScrollBar {}
        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: flick.width - 32
            spacing: 16

            RowLayout {
                Layout.fillWidth: true
                spacing: 16
                Rectangle {
                    implicitWidth: 48
                    implicitHeight: 48
                    radius: 14
                    gradient: Gradient {
                        GradientStop { position: 0; color: page.accent }
                        GradientStop { position: 1; color: Theme.alpha(page.accent, 0.8) }
                    }
                    MaterialIcon { anchors.centerIn: parent; name: "palette"; size: 26; color: Theme.onColour(page.accent) }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        text: Messages.text("themeSettings")
                        color: Theme.onSurface
                        font.pixelSize: Theme.type.titleLarge
                        font.weight: Font.Bold
                    }
                    Text {
                        Layout.fillWidth: true
                        text: Messages.text("themeSettingsDesc")
                        color: Theme.onSurfaceVariant
                        font.pixelSize: Theme.type.bodyMedium
                        wrapMode: Text.Wrap
                    }
                }
            }

            Card {
                title: Messages.text("themeMode")
                icon: "dark_mode"
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Repeater {
                        model: [
                            { mode: "system", icon: "settings", label: "auto" },
                            { mode: "light", icon: "light_mode", label: "light" },
                            { mode: "dark", icon: "dark_mode", label: "dark" }
                        ]
                        delegate: Rectangle {
                            required property var modelData
                            readonly property bool selected: vm.themeMode === modelData.mode
                            objectName: "mode_" + modelData.mode
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            implicitHeight: 72
                            radius: 12
                            color: selected ? Theme.alpha(page.accent, 0.1) : Theme.subtleFill
                            border.width: 2
                            border.color: selected ? page.accent : "transparent"
                            ColumnLayout {
                                anchors.centerIn: parent
                                spacing: 4
                                MaterialIcon {
                                    Layout.alignment: Qt.AlignHCenter
                                    name: modelData.icon
                                    size: 22
                                    color: selected ? page.accentInk : Theme.mutedText
                                }
                                Text {
                                    Layout.alignment: Qt.AlignHCenter
                                    text: Messages.text(modelData.label)
                                    color: selected ? page.accentInk : Theme.mutedText
                                    font.pixelSize: Theme.type.bodyMedium
                                    font.weight: selected ? Font.DemiBold : Font.Normal
                                }
                            }
                            TapHandler { onTapped: vm.setThemeMode(modelData.mode) }
                        }
                    }
                }
            }

            Card {
                title: Messages.text("themeColor")
                icon: "palette"
                trailing: Text {
                    text: Messages.text(vm.isDefaultColor ? "defaultText" : "customized")
                    color: Theme.onSurfaceVariant
                    font.pixelSize: Theme.type.bodySmall
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 12
                    Repeater {
                        model: vm.swatches
                        delegate: Rectangle {
                            id: swatch
                            required property int index
                            // The row's colour is the disc's.
                            required color
                            required property bool selected
                            objectName: "swatch" + index
                            width: 48
                            height: 48
                            radius: 24
                            border.width: swatch.selected ? 3 : 0
                            border.color: Theme.onSurface
                            MaterialIcon {
                                anchors.centerIn: parent
                                visible: swatch.selected
                                name: "check"
                                size: 22
                                color: Theme.onColour(swatch.color)
                            }
                            TapHandler { onTapped: vm.selectSwatch(index) }
                        }
                    }
                    Rectangle {
                        objectName: "addColor"
                        width: 48
                        height: 48
                        radius: 24
                        color: "transparent"
                        border.width: 2
                        border.color: Theme.outlineVariant
                        MaterialIcon { anchors.centerIn: parent; name: "add"; size: 22; color: page.accentInk }
                        TapHandler { onTapped: page.openPicker() }
                    }
                }
            }

            Card {
                title: Messages.text("pureBlackMode")
                icon: "dark_mode"
                trailing: Switch {
                    objectName: "pureBlackSwitch"
                    checked: vm.pureBlack
                    onToggled: {
                        vm.setPureBlack(checked)
                        checked = Qt.binding(function () { return vm.pureBlack })
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: Messages.text("pureBlackModeDesc")
                    color: Theme.onSurfaceVariant
                    font.pixelSize: Theme.type.bodyMedium
                    wrapMode: Text.Wrap
                }
            }

            Card {
                title: Messages.text("fontSize")
                icon: "notes"
                trailing: Rectangle {
                    implicitWidth: badge.implicitWidth + 16
                    implicitHeight: badge.implicitHeight + 6
                    radius: 8
                    color: Theme.alpha(page.accent, 0.12)
                    Text {
                        id: badge
                        objectName: "fontPercent"
                        anchors.centerIn: parent
                        text: vm.percent + "%"
                        color: page.accentInk
                        font.pixelSize: Theme.type.bodySmall
                        font.weight: Font.DemiBold
                    }
                }
                Slider {
                    objectName: "fontSlider"
                    Layout.fillWidth: true
                    from: 0.8
                    to: 1.4
                    stepSize: 0.05
                    snapMode: Slider.SnapAlways
                    value: vm.scale
                    onMoved: vm.setScale(value)
                }
                RowLayout {
                    Layout.fillWidth: true
                    Text { text: Messages.text("fontSizeSmall"); color: Theme.onSurfaceVariant; font.pixelSize: Theme.type.bodySmall }
                    Item { Layout.fillWidth: true }
                    Text { text: Messages.text("fontSizeStandard"); color: Theme.onSurfaceVariant; font.pixelSize: Theme.type.bodySmall }
                    Item { Layout.fillWidth: true }
                    Text { text: Messages.text("fontSizeLarge"); color: Theme.onSurfaceVariant; font.pixelSize: Theme.type.bodySmall }
                }
            }

            Button {
                objectName: "resetColor"
                Layout.alignment: Qt.AlignHCenter
                // A long label wraps inside the page instead of widening it.
                Layout.maximumWidth: column.width
                Layout.topMargin: 8
                padding: 14
                leftPadding: 24
                rightPadding: 24
                background: Rectangle {
                    radius: 24
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: page.accent }
                        GradientStop { position: 1; color: Theme.alpha(page.accent, 0.8) }
                    }
                }
                contentItem: RowLayout {
                    spacing: 8
                    MaterialIcon { name: "restore"; size: 20; color: Theme.onColour(page.accent) }
                    Text {
                        Layout.fillWidth: true
                        text: Messages.text("resetDefaultColor")
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        color: Theme.onColour(page.accent)
                        font.pixelSize: Theme.type.bodyLarge
                        font.weight: Font.DemiBold
                    }
                }
                onClicked: vm.resetColor()
            }
        }
    }
}
