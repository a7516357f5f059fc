import QtQuick
import QtQuick.Controls
import Kerravo.Ui

// A floating message at the bottom of the window: one at a time, a newer
// one replaces the one on screen.
Popup {
    id: bar
    objectName: "moduleSnackBar"
    property color fill: Theme.inverseSurface
    property string message: ""
    property bool busy: false

    function show(text, color, durationMs) {
        bar.message = text;
        bar.fill = color;
        hideTimer.interval = durationMs > 0 ? durationMs : 3000;
        hideTimer.restart();
        bar.open();
    }

    parent: Overlay.overlay
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height - 24 : 0
    width: Math.min(parent ? parent.width - 32 : 360, label.implicitWidth + (busy ? 76 : 48))
    modal: false
    closePolicy: Popup.NoAutoClose
    padding: 0
    background: Rectangle {
        radius: 8
        color: bar.fill
    }
    contentItem: Item {
        implicitHeight: label.implicitHeight + 24
        BusyIndicator {
            id: ring
            visible: bar.busy
            running: bar.busy
            width: 20
            height: 20
            anchors.left: parent.left
            anchors.leftMargin: 14
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: label
            objectName: "moduleSnackBarText"
            anchors.left: bar.busy ? ring.right : parent.left
            anchors.leftMargin: 14
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            text: bar.message
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
    }
    Timer {
        id: hideTimer
        onTriggered: bar.close()
    }
}
