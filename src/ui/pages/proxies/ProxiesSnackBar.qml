import QtQuick
import Kerravo.Ui

// The page's snack bar: one message at a time at the bottom, in the colour
// and for the time the page asks (default: the inverse surface, 4 s).
Rectangle {
    id: bar
    property string text: ""
    function show(text, color, durationMs) {
        bar.text = text
        bar.fill = color.a > 0 ? color : Theme.inverseSurface
        hide.interval = durationMs > 0 ? durationMs : 4000
        hide.restart()
    }
    property color fill: Theme.inverseSurface
    objectName: "proxiesSnackBar"
    visible: text.length > 0
    anchors.left: parent.left
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    anchors.margins: 16
    height: label.implicitHeight + 28
    radius: 4
    color: fill
    z: 100
    Timer {
        id: hide
        onTriggered: bar.text = ""
    }
    Text {
        id: label
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 16
        text: bar.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: bar.fill === Theme.inverseSurface ? Theme.inverseOnSurface : "white"
        font.pixelSize: 14
    }
}
