import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// An address the user takes to a browser by hand: selectable, with a button
// that copies it.
ColumnLayout {
    id: box
    objectName: "addressToCopy"
    property string address
    signal copy()
    spacing: 8
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: field.implicitHeight + 16
        radius: 8
        color: Theme.subtleFill
        border.color: Theme.hairline
        TextEdit {
            id: field
            objectName: "addressText"
            anchors.fill: parent
            anchors.margins: 8
            text: box.address
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            color: Theme.onSurface
            selectionColor: Theme.alpha(Theme.primary, 0.3)
            font.pixelSize: Theme.type.bodySmall
        }
    }
    Button {
        objectName: "copyAddress"
        Layout.alignment: Qt.AlignHCenter
        flat: true
        text: Messages.text("copyAddressButton")
        onClicked: box.copy()
    }
}
