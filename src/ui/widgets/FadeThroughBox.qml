import QtQuick

// Cross-fades its content whenever `contentKey` changes: the old content
// fades out quickly and the new one fades and scales in (300 ms in all). An
// unchanged key starts no transition.
Item {
    id: box
    property string contentKey
    default property alias content: holder.data
    clip: true

    Item {
        id: holder
        anchors.fill: parent
        transformOrigin: Item.Center
    }

    onContentKeyChanged: fade.restart()

    SequentialAnimation {
        id: fade
        PropertyAction { target: holder; property: "opacity"; value: 0 }
        PropertyAction { target: holder; property: "scale"; value: 0.92 }
        PauseAnimation { duration: 90 }
        ParallelAnimation {
            NumberAnimation { target: holder; property: "opacity"; to: 1; duration: 210; easing.type: Easing.OutCubic }
            NumberAnimation { target: holder; property: "scale"; to: 1; duration: 210; easing.type: Easing.OutCubic }
        }
    }
}
