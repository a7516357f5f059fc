import QtQuick
import QtQuick.Layouts
import Kerravo.Ui

// A fixed mock-up of the subscription banner for the homepage settings.
Item {
    id: root
    property bool dark: Theme.dark
    readonly property color accent: Theme.primary
    implicitHeight: 80
    implicitWidth: 320
    clip: true

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: root.accent }
            GradientStop { position: 1; color: Theme.alpha(root.accent, 0.65) }
        }
    }
    // Faint circles partly outside the edges.
    Rectangle {
        x: parent.width - 60
        y: -30
        width: 90
        height: 90
        radius: 45
        color: Theme.alpha(Theme.onPrimary, 0.1)
    }
    Rectangle {
        x: parent.width - 130
        y: parent.height - 30
        width: 60
        height: 60
        radius: 30
        color: Theme.alpha(Theme.onPrimary, 0.08)
    }
    RowLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12
        Rectangle {
            width: 40
            height: 40
            radius: 12
            color: Theme.alpha(Theme.onPrimary, 0.2)
            ModuleGlyph {
                anchors.centerIn: parent
                name: "local_offer"
                color: Theme.onPrimary
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            PreviewText {
                Layout.fillWidth: true
                text: Messages.text("limitedOffer")
                font.bold: true
                color: Theme.onPrimary
            }
            PreviewText {
                Layout.fillWidth: true
                text: Messages.text("upgradeProDiscount")
                font.pixelSize: Theme.type.bodySmall
                color: Theme.alpha(Theme.onPrimary, 0.9)
            }
        }
    }
}
