import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

// Wraps a button that opens a popup next to itself: call `open(offset)` from
// the button (offset relative to its top-left corner). The popup's right edge
// lies 48 right of that point and its top 8 above it, kept 16 from the
// window's right and bottom edges; it follows the button while open and
// springs in (overshooting, then settling) from its top-right corner,
// sliding down the last 2 % of its height.
Item {
    id: box
    default property alias target: holder.data
    property Component popup: null
    readonly property bool isOpen: boxState.isOpen

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    PopupMenuBoxState {
        id: boxState
    }

    function buttonCorner() {
        if (!box.Window.window || box.width <= 0)
            return Qt.point(NaN, NaN)
        return box.mapToItem(null, 0, 0)
    }
    function open(offset) {
        boxState.open(buttonCorner(), offset || Qt.point(0, 0))
        const content = popup ? popup.createObject(frame.contentItem) : null
        frame.body = content
        if (content && content.closeRequested)
            content.closeRequested.connect(frame.close)
        frame.open()
    }

    // An open popup follows the button when the layout moves it.
    onXChanged: if (boxState.isOpen) Qt.callLater(function () { boxState.updateAnchor(box.buttonCorner()) })
    onYChanged: if (boxState.isOpen) Qt.callLater(function () { boxState.updateAnchor(box.buttonCorner()) })
    Connections {
        target: box.Window.window
        enabled: boxState.isOpen
        function onWidthChanged() { Qt.callLater(function () { boxState.updateAnchor(box.buttonCorner()) }) }
        function onHeightChanged() { Qt.callLater(function () { boxState.updateAnchor(box.buttonCorner()) }) }
    }

    Item {
        id: holder
        anchors.fill: parent
    }

    Popup {
        id: frame
        objectName: "popupMenu"
        property Item body: null
        property real curve: 0
        parent: Overlay.overlay
        padding: 0
        modal: false
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        background: null
        // Slides down 2 % of its height as it springs in.
        contentItem: Item {
            transform: Translate { y: -0.02 * frame.height * (1 - frame.curve) }
        }
        contentWidth: body ? body.implicitWidth : 0
        contentHeight: body ? body.implicitHeight : 0
        readonly property point place: boxState.position(boxState.anchor,
            parent ? parent.width : 0, parent ? parent.height : 0, width, height)
        x: place.x
        y: place.y
        transformOrigin: Item.TopRight
        opacity: Math.max(0, Math.min(1, curve))
        scale: curve
        enter: Transition {
            NumberAnimation {
                property: "curve"; from: 0; to: 1; duration: 300
                easing.type: Easing.BezierSpline
                easing.bezierCurve: [0.175, 0.885, 0.32, 1.275, 1, 1]
            }
        }
        exit: Transition {
            NumberAnimation { property: "curve"; to: 0; duration: 150 }
        }
        onClosed: {
            boxState.closed()
            if (body) {
                body.destroy()
                body = null
            }
        }
    }
}
