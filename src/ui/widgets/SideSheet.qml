import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

// A modal sheet sliding in from the right edge (300 ms in, 200 ms out) over a
// barrier of black at 54 % and, unless told otherwise, the page blurred; a
// tap on the barrier closes it. Its width is the
// caller's maximum (360 by default) and it is as high as the window.
Popup {
    id: sheet
    objectName: "sideSheet"
    property real maxWidth: 360
    // The page behind is blurred as well as dimmed.
    property bool blur: true
    property real progress: 0
    parent: Overlay.overlay
    width: Sheets.sideWidth(maxWidth, parent ? parent.width : 0)
    height: parent ? parent.height : 0
    x: (parent ? parent.width : 0) - width * progress
    y: 0
    padding: 0
    modal: true
    dim: true
    // Takes the keyboard when it opens, so Esc reaches it and closes it.
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Rectangle {
        color: Theme.surface
    }
    Overlay.modal: Scrim {
        level: 0.54 * Math.min(1, Math.max(0, sheet.progress))
        blurred: sheet.blur
        blurOpacity: Math.min(1, Math.max(0, sheet.progress))
    }
    enter: Transition {
        NumberAnimation { property: "progress"; from: 0; to: 1; duration: 300; easing.type: Easing.OutExpo }
    }
    exit: Transition {
        NumberAnimation { property: "progress"; to: 0; duration: 200; easing.type: Easing.InCubic }
    }
    onClosed: destroy()
}
