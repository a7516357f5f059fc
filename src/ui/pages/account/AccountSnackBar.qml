import QtQuick
import Kerravo.Ui

// A message at the bottom of an account page: one at a time, gone after its
// time; a newer message replaces the one on screen.
Item {
    id: bar
    // "error", "notice", "suffix", "success", "warning", "primary"
    property string kind: "error"
    property string text: ""
    property bool tappable: false
    readonly property bool showing: visibleText.length > 0
    property string visibleText: ""
    signal tapped

    readonly property color fill: kind === "success" ? "#6366F1" : kind === "primary" ? Theme.primary : kind === "notice" || kind === "warning" ? "#FF9800" : kind === "suffix" ? "#FF6B35" : "#D32F2F"

    function show(kind, text, durationMs, tappable) {
        bar.kind = kind;
        bar.tappable = tappable === true;
        bar.visibleText = text;
        hideTimer.interval = durationMs > 0 ? durationMs : 4000;
        hideTimer.restart();
    }

    anchors.left: parent.left
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    anchors.margins: 16
    height: box.height
    z: 100

    Timer {
        id: hideTimer
        onTriggered: bar.visibleText = ""
    }

    Rectangle {
        id: box
        objectName: "accountSnackBar"
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width, message.implicitWidth + icon.implicitWidth + 48)
        height: message.implicitHeight + 24
        radius: 8
        color: bar.fill
        opacity: bar.showing ? 1 : 0
        visible: opacity > 0
        Behavior on opacity {
            NumberAnimation {
                duration: 180
            }
        }
        Text {
            id: icon
            anchors.left: parent.left
            anchors.leftMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            text: AccountUi.glyph(bar.kind === "success" || bar.kind === "primary" ? "check_circle" : bar.kind === "error" ? "error" : "info")
            font.family: Icons.fontFamily
            font.pixelSize: 18
            color: "white"
        }
        Text {
            id: message
            objectName: "accountSnackBarText"
            anchors.left: icon.right
            anchors.leftMargin: 10
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            text: bar.visibleText
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        MouseArea {
            anchors.fill: parent
            enabled: bar.tappable
            cursorShape: bar.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: bar.tapped()
        }
    }
}
