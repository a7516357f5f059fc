import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The full-width action of an account form: the accent gradient when it can
// be pressed, flat grey with a spinner while busy.
AbstractButton {
    id: button
    property bool busy: false
    property color gradientStart: Theme.brand
    property color gradientEnd: Theme.brandDeep
    property string iconName: ""
    // The label stands over the whole gradient: it contrasts with its middle.
    readonly property color labelColour: Theme.onColour(Qt.rgba((gradientStart.r + gradientEnd.r) / 2,
                                                                (gradientStart.g + gradientEnd.g) / 2,
                                                                (gradientStart.b + gradientEnd.b) / 2, 1))

    implicitHeight: 50
    hoverEnabled: true
    enabled: !busy

    background: Rectangle {
        radius: 12
        color: Theme.dark ? Theme.surfaceContainerHighest : Theme.surfaceDim
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            visible: !button.busy && button.enabled
            opacity: button.down ? 0.85 : (button.hovered ? 0.93 : 1)
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop {
                    position: 0
                    color: button.gradientStart
                }
                GradientStop {
                    position: 1
                    color: button.gradientEnd
                }
            }
        }
    }
    contentItem: RowLayout {
        spacing: 10
        Item {
            Layout.fillWidth: true
        }
        BusyIndicator {
            visible: button.busy
            running: button.busy
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
        }
        Text {
            textFormat: Text.PlainText
            visible: button.iconName.length > 0 && !button.busy
            text: Icons.glyph(button.iconName)
            font.family: Icons.fontFamily
            font.pixelSize: Theme.type.titleLarge
            color: button.labelColour
        }
        Text {
            textFormat: Text.PlainText
            text: button.text
            color: button.busy ? Theme.onSurfaceVariant : button.labelColour
            font.pixelSize: Theme.type.bodyLarge
            font.weight: Font.DemiBold
        }
        Item {
            Layout.fillWidth: true
        }
    }
}
