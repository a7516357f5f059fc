import QtQuick
import Kerravo.Ui

// A text link of the account pages.
Text {
    id: link
    property bool muted: false
    signal clicked

    color: muted ? Theme.onSurfaceVariant : (Theme.dark ? Theme.accentInk : Theme.brandInk)
    font.pixelSize: Theme.type.bodyMedium
    font.weight: Font.Medium
    font.underline: area.containsMouse
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: link.clicked()
    }
}
