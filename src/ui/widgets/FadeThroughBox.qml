import QtQuick

// Switches its content with a fade-through whenever `contentKey` changes: the
// old content stays on screen and fades out over the first 35 % of 300 ms
// while the new one, stacked over it with the box's alignment, fades in and
// grows from 92 % over the rest. Each content is an instance of `delegate`
// given `boxData` (the `contentData` of its time), so the old one keeps what
// it showed. An unchanged key starts no transition.
Item {
    id: box
    property string contentKey
    property var contentData
    property Component delegate
    // Centre-left unless told otherwise.
    property int alignment: Qt.AlignLeft | Qt.AlignVCenter
    readonly property Item current: holder.current
    readonly property bool running: fade.running

    clip: true
    implicitWidth: current ? current.implicitWidth : 0
    implicitHeight: current ? current.implicitHeight : 0

    function place(item) {
        item.x = Qt.binding(function () {
            if (box.alignment & Qt.AlignRight)
                return box.width - item.width
            if (box.alignment & Qt.AlignHCenter)
                return (box.width - item.width) / 2
            return 0
        })
        item.y = Qt.binding(function () {
            if (box.alignment & Qt.AlignTop)
                return 0
            if (box.alignment & Qt.AlignBottom)
                return box.height - item.height
            return (box.height - item.height) / 2
        })
    }

    function build(animated) {
        if (!delegate)
            return
        const next = delegate.createObject(holder, { boxData: contentData })
        if (!next)
            return
        next.transformOrigin = Item.Center
        place(next)
        fade.stop()
        if (holder.previous)
            holder.previous.destroy()
        holder.previous = animated ? holder.current : null
        if (!animated && holder.current)
            holder.current.destroy()
        holder.current = next
        if (animated && holder.previous) {
            outgoing.target = holder.previous
            incoming.target = next
            incomingScale.target = next
            next.opacity = 0
            next.scale = 0.92
            fade.start()
        }
    }

    // Key and data may change in either order within one turn: both are
    // settled together afterwards, so the old content never shows new data.
    function sync() {
        if (!holder.ready)
            return
        if (contentKey !== holder.key) {
            holder.key = contentKey
            build(true)
        } else if (holder.current) {
            holder.current.boxData = contentData
        }
    }
    onContentKeyChanged: Qt.callLater(sync)
    onContentDataChanged: Qt.callLater(sync)
    onDelegateChanged: if (holder.ready) build(false)

    Item {
        id: holder
        property Item current: null
        property Item previous: null
        property bool ready: false
        property string key
        anchors.fill: parent
        Component.onCompleted: {
            ready = true
            key = box.contentKey
            box.build(false)
        }
    }

    ParallelAnimation {
        id: fade
        NumberAnimation { id: outgoing; property: "opacity"; to: 0; duration: 105; easing.type: Easing.InCubic }
        SequentialAnimation {
            PauseAnimation { duration: 105 }
            ParallelAnimation {
                NumberAnimation { id: incoming; property: "opacity"; to: 1; duration: 195; easing.type: Easing.OutCubic }
                NumberAnimation { id: incomingScale; property: "scale"; to: 1; duration: 195; easing.type: Easing.OutCubic }
            }
        }
        onFinished: {
            if (holder.previous) {
                holder.previous.destroy()
                holder.previous = null
            }
        }
    }
}
