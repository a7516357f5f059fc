import QtQuick
import Kerravo.Ui

Rectangle {
    implicitWidth: 24
    implicitHeight: 24
    radius: width / 2
    color: Theme.inversePrimary
    MaterialIcon {
        anchors.centerIn: parent
        name: "check"
        size: 16
        color: Theme.onSurface
    }
}
