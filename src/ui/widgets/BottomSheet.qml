import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

// A modal sheet at the bottom of a narrow window, as high as its content.
Popup {
    id: sheet
    objectName: "bottomSheet"
    parent: Overlay.overlay
    width: parent ? parent.width : 0
    x: 0
    y: (parent ? parent.height : 0) - height
    padding: 0
    modal: true
    Overlay.modal: Scrim { blurred: false }
    dim: true
    // Takes the keyboard when it opens, so Esc reaches it and closes it.
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: null
    enter: Transition {
        NumberAnimation { property: "y"; from: sheet.parent ? sheet.parent.height : 0; duration: 250; easing.type: Easing.OutCubic }
    }
    onClosed: destroy()
}
