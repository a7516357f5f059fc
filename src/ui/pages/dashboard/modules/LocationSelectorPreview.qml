import QtQuick
import QtQuick.Layouts
import Kerravo.Ui

// A fixed mock-up of the location selector for the homepage settings.
Item {
    id: root
    property bool dark: Theme.dark
    readonly property color accent: Theme.primary
    implicitHeight: 80
    implicitWidth: 320

    component Chip: Rectangle {
        property alias text: chipText.text
        implicitWidth: chipText.implicitWidth + 12
        implicitHeight: chipText.implicitHeight + 4
        radius: 6
        color: Theme.alpha(root.accent, 0.12)
        PreviewText {
            id: chipText
            anchors.centerIn: parent
            font.pixelSize: Theme.type.labelSmall
            font.bold: true
            color: root.accent
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12
        Rectangle {
            width: 44
            height: 44
            radius: 12
            gradient: Gradient {
                GradientStop { position: 0; color: root.accent }
                GradientStop { position: 1; color: Theme.alpha(root.accent, 0.7) }
            }
            ModuleGlyph {
                anchors.centerIn: parent
                name: "public"
                color: Theme.onPrimary
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            RowLayout {
                spacing: 6
                Chip {
                    text: "HK"
                }
                PreviewText {
                    Layout.fillWidth: true
                    dark: root.dark
                    text: Messages.text("previewLocation")
                    font.bold: true
                }
            }
            RowLayout {
                spacing: 6
                Chip {
                    text: "25ms"
                }
                PreviewText {
                    dark: root.dark
                    secondary: true
                    text: Messages.text("previewLoad", [45])
                }
            }
        }
        Rectangle {
            width: 32
            height: 32
            radius: 16
            color: Theme.alpha(root.accent, 0.1)
            ModuleGlyph {
                anchors.centerIn: parent
                name: "arrow_forward"
                size: 18
                color: root.accent
            }
        }
    }
}
