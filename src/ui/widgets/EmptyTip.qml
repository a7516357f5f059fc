import QtQuick
import Kerravo.Ui

// The text of an empty list, centred.
Item {
    property string message
    Text {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 32)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: parent.message
        textFormat: Text.PlainText
        color: Theme.onSurface
        font.pixelSize: Theme.type.bodyLarge
        font.weight: Font.Bold
    }
}
