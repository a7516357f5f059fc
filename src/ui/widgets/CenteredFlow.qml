import QtQuick

// Lays its children out in rows like a Flow, each row centred in the width:
// `spacing` between the items of a row, `rowSpacing` between rows.
Item {
    id: flow
    property real spacing: 12
    property real rowSpacing: 12
    implicitHeight: laidOutHeight
    property real laidOutHeight: 0
    // The children whose size changes lay the row out again.
    property var watched: []

    function layout() {
        const items = []
        for (let i = 0; i < children.length; ++i) {
            const child = children[i]
            if (child.visible && child.width > 0)
                items.push(child)
            if (watched.indexOf(child) < 0) {
                watched.push(child)
                child.widthChanged.connect(flow.requestLayout)
                child.heightChanged.connect(flow.requestLayout)
                child.visibleChanged.connect(flow.requestLayout)
            }
        }
        let y = 0
        let start = 0
        while (start < items.length) {
            // As many items as fit, at least one.
            let end = start
            let rowWidth = items[start].width
            let rowHeight = items[start].height
            while (end + 1 < items.length && rowWidth + spacing + items[end + 1].width <= width) {
                ++end
                rowWidth += spacing + items[end].width
                rowHeight = Math.max(rowHeight, items[end].height)
            }
            let x = Math.max(0, (width - rowWidth) / 2)
            for (let k = start; k <= end; ++k) {
                items[k].x = x
                items[k].y = y + (rowHeight - items[k].height) / 2
                x += items[k].width + spacing
            }
            y += rowHeight + rowSpacing
            start = end + 1
        }
        laidOutHeight = items.length > 0 ? y - rowSpacing : 0
    }
    function requestLayout() { Qt.callLater(flow.layout) }

    onWidthChanged: requestLayout()
    onChildrenChanged: requestLayout()
    Component.onCompleted: requestLayout()
}
