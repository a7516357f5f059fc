import QtQuick
import QtQuick.Controls
import Kerravo.Style

// A tool tip drawn as plain text. The style's own tip (and the attached
// ToolTip.text) guesses rich text from the content, and a tip may carry the
// panel's words.
ToolTip {
    id: tip
    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: tip.font
        color: tip.palette.toolTipText
    }
}
