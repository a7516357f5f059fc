import QtQuick
import Kerravo.Ui

// Outside text (node names) with its emoji drawn in the colour emoji font.
Text {
    property string plainText
    textFormat: Text.StyledText
    text: EmojiTextModel.styledText(plainText)
    elide: Text.ElideRight
    color: Theme.onSurface
}
