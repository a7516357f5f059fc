import QtQuick
import QtQuick.Layouts
import Kerravo.Ui

// A fixed mock-up of the TUN switch for the homepage settings.
Item {
    id: root
    property bool dark: Theme.dark
    readonly property color accent: Theme.primary
    implicitHeight: 80
    implicitWidth: 320

    Rectangle {
        anchors.fill: parent
        anchors.margins: 4
        radius: 12
        color: Theme.subtleFill
        border.width: 1
        border.color: Theme.alpha(root.accent, 0.3)
        RowLayout {
            anchors.fill: parent
            anchors.margins: 10
            spacing: 12
            Rectangle {
                width: 40
                height: 40
                radius: 20
                gradient: Gradient {
                    GradientStop { position: 0; color: root.accent }
                    GradientStop { position: 1; color: Theme.alpha(root.accent, 0.7) }
                }
                ModuleGlyph {
                    anchors.centerIn: parent
                    name: "security"
                    color: Theme.onPrimary
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                PreviewText {
                    Layout.fillWidth: true
                    dark: root.dark
                    text: Messages.text("tunMode")
                    font.bold: true
                }
                PreviewText {
                    Layout.fillWidth: true
                    dark: root.dark
                    secondary: true
                    text: "SYSTEM"
                }
            }
            // A switch drawn on, at 80 % of its size; it takes no input.
            Rectangle {
                width: 52 * 0.8
                height: 32 * 0.8
                radius: height / 2
                color: root.accent
                Rectangle {
                    width: 24 * 0.8
                    height: width
                    radius: width / 2
                    anchors.right: parent.right
                    anchors.rightMargin: 4 * 0.8
                    anchors.verticalCenter: parent.verticalCenter
                    color: Theme.onPrimary
                }
            }
        }
    }
}
