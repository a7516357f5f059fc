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
                color: modelData.selected ? root.accent : (root.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.04))
                border.width: modelData.selected ? 0 : 1
                border.color: root.dark ? Qt.rgba(1, 1, 1, 0.15) : Qt.rgba(0, 0, 0, 0.12)
                RowLayout {
                    anchors.centerIn: parent
                    spacing: 4
                    ModuleGlyph {
                        visible: modelData.selected
                        name: "check"
                        size: 16
                        color: "white"
                    }
                    PreviewText {
                        dark: root.dark
                        text: Messages.message(modelData.key)
                        font.bold: modelData.selected
                        color: modelData.selected ? "white" : (root.dark ? Qt.rgba(1, 1, 1, 0.6) : "#8A000000")
                    }
                }
            }
        }
    }
}
