import QtQuick
import QtQuick.Controls
import Kerravo.Style

// A one-line text cut with an ellipsis; when cut, hovering it or a long press
// shows it whole. Both the line and its tip are drawn as plain text, as they
// may carry the panel's words.
Text {
    id: text
    elide: Text.ElideRight
    maximumLineCount: 1
    textFormat: Text.PlainText
    HoverHandler {
        id: hover
        enabled: text.truncated
    }
    TapHandler {
        id: press
        enabled: text.truncated
        longPressThreshold: 0.5
    }
    PlainToolTip {
        objectName: "tooltipTextTip"
        visible: (press.pressed || hover.hovered) && text.truncated
        text: text.text
    }
}
