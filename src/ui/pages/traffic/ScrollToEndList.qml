import QtQuick
import Kerravo.Ui

// Keeps a list at its far end while `autoScrollToEnd` is on: new rows
// scroll it there, switching auto-scroll on scrolls there at once. A list
// that keeps its newest rows first (`newestFirst`) has that end at the top,
// and rows coming in at the top scroll it there even when the count stays (a
// full buffer). A user's own drag, flick or wheel reports `userScrolled`;
// the wrapper's own scrolling never does.
Item {
    id: wrapper
    property ListView list
    property bool autoScrollToEnd: true
    property int count: 0
    property bool busy: false
    property bool newestFirst: false
    signal userScrolled()

    function endOffset() {
        const keep = list.contentY
        if (newestFirst)
            list.positionViewAtBeginning()
        else
            list.positionViewAtEnd()
        const target = list.contentY
        list.contentY = keep
        return target
    }
    function scrollToEnd(withBusy) {
        if (!list)
            return
        Qt.callLater(function () {
            if (!wrapper.list || !wrapper.visible)
                return
            const target = wrapper.endOffset()
            if (Math.abs(target - wrapper.list.contentY) < 0.5)
                return
            wrapper.busy = withBusy
            toEnd.stop()
            toEnd.to = target
            toEnd.start()
        })
    }

    NumberAnimation {
        id: toEnd
        target: wrapper.list
        property: "contentY"
        duration: 200
        easing.type: Easing.Bezier
        easing.bezierCurve: [0.0, 0.0, 0.58, 1.0, 1.0, 1.0]
        onStopped: wrapper.busy = false
    }
    Connections {
        target: wrapper.newestFirst && wrapper.list ? wrapper.list.model : null
        function onRowsInserted() {
            if (wrapper.autoScrollToEnd)
                wrapper.scrollToEnd(false)
        }
    }
    Connections {
        target: wrapper.list
        function onMovementStarted() {
            if (!wrapper.busy)
                wrapper.userScrolled()
        }
    }
    onAutoScrollToEndChanged: if (autoScrollToEnd) scrollToEnd(true)
    onCountChanged: if (autoScrollToEnd) scrollToEnd(false)
}
