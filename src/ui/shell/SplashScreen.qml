import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kerravo.Ui
import Kerravo.Style

// The branded start-up page: logo and brand fade and scale in, then after
// three seconds the home page replaces the whole stack.
Page {
    id: page
    background: Rectangle {
        color: Theme.surface
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0.0; color: Theme.alpha(Theme.primary, 0.05) }
                GradientStop { position: 0.5; color: Theme.alpha(Theme.primary, 0.03) }
                GradientStop { position: 1.0; color: Theme.alpha(Theme.primary, 0.08) }
            }
        }
    }

    SplashState {
        id: state
        // After the current frame, and only while the page is still shown.
        onNavigateHome: Qt.callLater(function () {
            if (page.StackView.view && page.ApplicationWindow.window)
                page.ApplicationWindow.window.replaceAll("/home")
        })
    }

    readonly property int logoSize: state.logoSize(page.ApplicationWindow.window ? page.ApplicationWindow.window.height : height)
    property real progress: 0

    NumberAnimation on progress {
        from: 0
        to: 1
        duration: 1500
        running: true
    }

    Column {
        id: content
        anchors.centerIn: parent
        spacing: 0
        opacity: state.fadeAt(page.progress)
        scale: state.scaleAt(page.progress)

        Item {
            objectName: "splashLogo"
            anchors.horizontalCenter: parent.horizontalCenter
            width: page.logoSize
            height: page.logoSize
            SoftShadow {
                anchors.fill: parent
                radius: width / 2
                color: Theme.alpha(Theme.primary, 0.4)
                offsetY: 12
                blur: 24
            }
            Rectangle {
                objectName: "splashLogoFill"
                anchors.fill: parent
                radius: width / 2
                // The gradient runs top left to bottom right: a vertical one
                // turned by 45 degrees (the disc itself does not change).
                rotation: -45
                gradient: Gradient {
                    orientation: Gradient.Vertical
                    GradientStop { position: 0.0; color: Theme.primary }
                    GradientStop { position: 1.0; color: Theme.alpha(Theme.primary, 0.8) }
                }
            }
            Text {
                textFormat: Text.PlainText
                anchors.centerIn: parent
                text: Icons.glyph("shield")
                font.family: Icons.fontFamily
                font.pixelSize: page.logoSize * 0.6
                color: Qt.rgba(1, 1, 1, 0.9)
            }
            Text {
                textFormat: Text.PlainText
                anchors.centerIn: parent
                text: Icons.glyph("bolt")
                font.family: Icons.fontFamily
                font.pixelSize: page.logoSize * 0.28
                color: "white"
            }
        }
        Item { width: 1; height: 24 }
        // The brand in white, painted through a horizontal gradient of the
        // primary colour (the gradient modulates the white letters).
        Canvas {
            id: title
            objectName: "splashTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            width: metrics.advanceWidth + 2
            height: metrics.height + 4
            readonly property color start: Theme.primary
            readonly property color end: Theme.alpha(Theme.primary, 0.8)
            onStartChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                const g = ctx.createLinearGradient(0, height / 2, width, height / 2)
                g.addColorStop(0, start)
                g.addColorStop(1, end)
                ctx.fillStyle = g
                ctx.font = "800 32px '" + metrics.font.family + "'"
                ctx.textBaseline = "middle"
                // Canvas text has no letter spacing: each letter is placed.
                let x = 1
                for (let i = 0; i < metrics.text.length; ++i) {
                    const ch = metrics.text[i]
                    ctx.fillText(ch, x, height / 2)
                    x += ctx.measureText(ch).width + 1.5
                }
            }
            TextMetrics {
                id: metrics
                text: "Kerravo"
                font.pixelSize: Theme.type.displayMedium
                font.weight: 800
                font.letterSpacing: 1.5
            }
        }
        Item { width: 1; height: 12 }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: tagLine.implicitWidth + 32
            height: tagLine.implicitHeight + 12
            radius: 20
            color: Theme.alpha(Theme.primary, 0.1)
            border.width: 1
            border.color: Theme.alpha(Theme.primary, 0.2)
            Text {
                id: tagLine
                anchors.centerIn: parent
                text: Messages.text("splashSlogan")
                color: Theme.alpha(Theme.accentInk, 0.8)
                font.pixelSize: Theme.type.bodyMedium
                font.weight: 500
                font.letterSpacing: 0.8
            }
        }
        Item { width: 1; height: 48 }
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 40
            height: 40
            running: true
            Material.accent: Theme.schemePrimary
        }
        Item { width: 1; height: 16 }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: Messages.text("splashStarting")
            color: Theme.alpha(Theme.onSurface, 0.6)
            font.pixelSize: Theme.type.bodyMedium
        }
    }

}
