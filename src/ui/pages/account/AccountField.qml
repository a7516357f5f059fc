import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// A labelled text field of an account form, with its message under it.
ColumnLayout {
    id: field
    property alias text: input.text
    property alias input: input
    property string label: ""
    property string hint: ""
    property string iconName: ""
    property string error: ""
    property bool secret: false
    property bool obscured: true
    property bool readOnly: false
    property bool required: false
    property color iconColor: Theme.onSurfaceVariant
    signal toggleObscure
    signal accepted

    spacing: 6

    RowLayout {
        visible: field.label.length > 0
        spacing: 2
        Text {
            textFormat: Text.PlainText
            text: field.label
            color: Theme.onSurface
            font.pixelSize: Theme.type.bodyMedium
            font.weight: Font.Medium
        }
        Text {
            visible: field.required
            text: "*"
            color: Theme.error
            font.pixelSize: Theme.type.bodyMedium
        }
    }
    TextField {
        id: input
        Layout.fillWidth: true
        placeholderText: field.hint
        readOnly: field.readOnly
        echoMode: field.secret && field.obscured ? TextInput.Password : TextInput.Normal
        leftPadding: field.iconName.length > 0 ? 40 : 12
        rightPadding: field.secret ? 44 : 12
        selectByMouse: true
        color: Theme.onSurface
        onAccepted: field.accepted()
        background: Rectangle {
            radius: 12
            color: Theme.dark ? Theme.surfaceContainerHigh : Theme.surfaceContainerLow
            border.width: input.activeFocus ? 2 : 1
            border.color: field.error.length > 0 ? Theme.error : (input.activeFocus ? Theme.brand : Theme.outlineVariant)
        }
        Text {
            textFormat: Text.PlainText
            visible: field.iconName.length > 0
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: Icons.glyph(field.iconName)
            font.family: Icons.fontFamily
            font.pixelSize: Theme.type.headlineSmall
            color: field.iconColor
        }
        ToolButton {
            visible: field.secret
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: Icons.glyph(field.obscured ? "visibility_off" : "visibility")
            font.family: Icons.fontFamily
            font.pixelSize: Theme.type.headlineSmall
            onClicked: field.toggleObscure()
        }
    }
    Text {
        textFormat: Text.PlainText
        visible: field.error.length > 0
        text: field.error
        color: Theme.error
        font.pixelSize: Theme.type.bodySmall
    }
}
