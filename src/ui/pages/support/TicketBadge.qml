import QtQuick
import Kerravo.Ui

// A small label in a colour on a 10 % tint of it.
Rectangle {
    id: badge
    property alias text: label.text
    property color tone: Theme.muted
    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 6
    color: Theme.alpha(tone, 0.1)
    Text {
        id: label
        anchors.centerIn: parent
        color: badge.tone
        font.pixelSize: Theme.type.labelSmall
        font.weight: Font.Medium
    }
}
