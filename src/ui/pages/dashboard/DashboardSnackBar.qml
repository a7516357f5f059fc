import QtQuick
import QtQuick.Controls
import Kerravo.Ui

// The home page's floating message: one at a time, a newer one replaces the
// one on screen; an action button in white when the message has one.
Item {
    id: bar
    property string text: ""
    property string style: "plain"
    property string actionLabel: ""
    property string action: ""
    property bool showing: false
    signal actionTriggered(string action)

    readonly property color fill: style === "error" ? "#FFE53935" : style === "warning" ? "#FFF57C00"
                                : style === "info" ? "#FF2196F3" : style === "success" ? "#FF4CAF50"
                                : style === "failure" ? "#FFF44336" : "#FFFF9800"

    function show(text, style, actionLabel, action, durationMs) {
        bar.text = text
        bar.style = style
        bar.actionLabel = actionLabel
        bar.action = action
        bar.showing = true
        hideTimer.interval = durationMs > 0 ? durationMs : 3000
        hideTimer.restart()
    }
    function hide() {
        bar.showing = false
        hideTimer.stop()
    }

    anchors.left: parent.left
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    anchors.margins: 16
    height: box.height
    z: 100

    Timer {
        id: hideTimer
        onTriggered: bar.showing = false
    }

    Rectangle {
        id: box
        objectName: "dashboardSnackBar"
        width: parent.width
        height: Math.max(48, message.implicitHeight + 24)
        radius: 8
        color: bar.fill
        opacity: bar.showing ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 180 } }

        BusyIndicator {
            id: ring
            visible: bar.style === "info"
            running: visible && bar.showing
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            width: visible ? 20 : 0
            height: 20
        }
        DashboardIcon {
            id: icon
            visible: bar.style === "success" || bar.style === "failure"
            anchors.left: ring.right
            anchors.leftMargin: visible ? 12 : 0
            anchors.verticalCenter: parent.verticalCenter
            width: visible ? 20 : 0
            codePoint: bar.style === "success" ? 0xe86c : 0xe000
            size: 20
            color: "white"
        }
        Text {
            id: message
            objectName: "dashboardSnackText"
            anchors.left: icon.right
            anchors.leftMargin: 14
            anchors.right: actionButton.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: bar.text
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        Text {
            id: actionButton
            objectName: "dashboardSnackAction"
            visible: bar.actionLabel.length > 0
            anchors.right: parent.right
            anchors.rightMargin: visible ? 16 : 0
            anchors.verticalCenter: parent.verticalCenter
            width: visible ? implicitWidth : 0
            text: bar.actionLabel
            color: "white"
            font.pixelSize: 14
            font.weight: Font.DemiBold
            MouseArea {
                anchors.fill: parent
                anchors.margins: -8
                onClicked: {
                    bar.hide()
                    bar.actionTriggered(bar.action)
                }
            }
        }
    }
}
