import QtQuick
import QtQuick.Layouts
import Kerravo.Ui

// A fixed mock-up of the subscription card for the homepage settings.
Item {
    id: root
    property bool dark: Theme.dark
    readonly property color accent: Theme.primary
    implicitHeight: 80
    implicitWidth: 320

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
                name: "workspace_premium"
                color: Theme.onPrimary
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            PreviewText {
                Layout.fillWidth: true
                dark: root.dark
                text: Messages.text("previewProVersion")
                font.bold: true
            }
            PreviewText {
                Layout.fillWidth: true
                dark: root.dark
                secondary: true
                text: Messages.text("previewDaysRemaining", [30]) + " • " + Messages.text("previewTrafficUsage", [10.5, 100])
            }
        }
        Rectangle {
            implicitWidth: renew.implicitWidth + 20
            implicitHeight: renew.implicitHeight + 8
            radius: 12
            color: root.accent
            PreviewText {
                id: renew
                anchors.centerIn: parent
                text: Messages.text("renew")
                color: Theme.onPrimary
                font.pixelSize: Theme.type.bodySmall
            }
        }
    }
}
