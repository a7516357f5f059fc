import QtQuick

// Shows its child over the share `value` (0 ... 1) of its width, anchored at
// the left; every change of the share moves over 300 ms, ease-in-out.
Item {
    id: bar
    property real value: 0
    property int duration: 300
    default property alias content: holder.data

    Item {
        id: holder
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        clip: true
        width: 0
        Component.onCompleted: width = Qt.binding(() => bar.width * Math.max(0, Math.min(1, bar.value)))
        Behavior on width {
            NumberAnimation {
                duration: bar.duration
                easing.type: Easing.InOutQuad
            }
        }
    }
}
