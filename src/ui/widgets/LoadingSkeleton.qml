import QtQuick
import Kerravo.Ui

// The shimmering placeholder of a page that is loading.
Item {
    id: skeleton
    readonly property color base: Theme.dark ? "#424242" : "#E0E0E0"
    readonly property color highlight: Theme.dark ? "#616161" : "#F5F5F5"
    property real phase: 0
    NumberAnimation on phase {
        from: 0
        to: 1
        duration: 1500
        loops: Animation.Infinite
    }
    readonly property color shade: Qt.tint(base, Qt.rgba(highlight.r, highlight.g, highlight.b, 0.5 + 0.5 * Math.sin(phase * 2 * Math.PI)))

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width
        spacing: 20
        Rectangle { anchors.horizontalCenter: parent.horizontalCenter; width: 200; height: 200; radius: 100; color: skeleton.shade }
        Rectangle { anchors.horizontalCenter: parent.horizontalCenter; width: 150; height: 20; radius: 10; color: skeleton.shade }
        Column {
            width: parent.width
            spacing: 16
            Repeater {
                model: [100, 80, 60]
                delegate: Rectangle {
                    required property int modelData
                    x: 16
                    width: parent.width - 32
                    height: modelData
                    radius: 12
                    color: skeleton.shade
                }
            }
        }
    }
}
