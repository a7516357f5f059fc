import QtQuick
import QtQuick.Controls

// A one-line text cut with an ellipsis; when cut, hovering it or a long press
// shows it whole.
Text {
    id: text
    elide: Text.ElideRight
    maximumLineCount: 1
    ToolTip.text: text.text
    ToolTip.visible: (press.pressed || hover.hovered) && text.truncated
    HoverHandler {
        id: hover
        enabled: text.truncated
    }
    TapHandler {
        id: press
        enabled: text.truncated
        longPressThreshold: 0.5
    }
}
