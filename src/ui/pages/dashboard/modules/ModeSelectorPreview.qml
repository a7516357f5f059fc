import QtQuick
import QtQuick.Layouts
import Kerravo.Ui

// A fixed mock-up of the outbound-mode selector for the homepage settings.
Item {
    id: root
    property bool dark: Theme.dark
    readonly property color accent: Theme.primary
    implicitHeight: 80
    implicitWidth: 320

    RowLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8
        Repeater {
            model: [
                { key: "modeGlobal", selected: true },
                { key: "modeRule", selected: false },
                { key: "modeDirect", selected: false }
            ]
            delegate: Rectangle {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitHeight: 40
                radius: 24
                color: modelData.selected ? root.accent : Theme.alpha(Theme.onSurface, 0.05)
                border.width: modelData.selected ? 0 : 1
                border.color: Theme.hairline
                RowLayout {
                    anchors.centerIn: parent
                    spacing: 4
                    ModuleGlyph {
                        visible: modelData.selected
                        name: "check"
                        size: 16
                        color: Theme.onPrimary
                    }
                    PreviewText {
                        dark: root.dark
                        text: Messages.text(modelData.key)
                        font.bold: modelData.selected
                        color: modelData.selected ? Theme.onPrimary : Theme.mutedText
                    }
                }
            }
        }
    }
}
