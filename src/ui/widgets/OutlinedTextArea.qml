import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// A text field of the dialogs' forms: outlined (corner 4), its label on the
// outline, wrapping from one line up to `maxLines` and scrolling beyond.
// Enter does not break the line: it raises `accepted`.
ScrollView {
    id: box
    property alias text: area.text
    property alias field: area
    property string label
    property int maxLines: 1
    property bool failed: false
    property real endPadding: 12
    property alias fieldName: area.objectName
    signal accepted()
    signal edited()
    signal escaped()

    // The label sits on the outline, half above it.
    topPadding: label.length > 0 ? labelText.implicitHeight / 2 : 0
    implicitHeight: Math.min(area.implicitHeight, maxLines * metrics.height + area.topPadding + area.bottomPadding)
                    + topPadding
    clip: false
    // The text wraps at the field's width; only the height scrolls.
    contentWidth: availableWidth
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    FontMetrics {
        id: metrics
        font: area.font
    }

    TextArea {
        id: area
        wrapMode: TextEdit.Wrap
        selectByMouse: true
        leftPadding: 12
        topPadding: 12
        bottomPadding: 12
        rightPadding: box.endPadding
        color: Theme.onSurface
        background: Rectangle {
            objectName: "fieldOutline"
            radius: 4
            color: "transparent"
            border.width: area.activeFocus ? 2 : 1
            border.color: box.failed ? Theme.error : area.activeFocus ? Theme.primary : Theme.outline
        }
        onTextChanged: if (activeFocus) box.edited()
        Keys.onReturnPressed: box.accepted()
        Keys.onEnterPressed: box.accepted()
        // The field holds the keyboard: Esc leaves the dialog unchanged.
        Keys.onEscapePressed: box.escaped()
    }

    Rectangle {
        // Clears the outline behind the label, in the dialog's colour.
        parent: box
        visible: box.label.length > 0
        x: 8
        y: 0
        width: labelText.implicitWidth + 8
        height: labelText.implicitHeight
        color: Theme.surfaceContainerHigh
        Text {
            id: labelText
            objectName: "fieldLabel"
            x: 4
            text: box.label
            textFormat: Text.PlainText
            color: box.failed ? Theme.error : area.activeFocus ? Theme.accentInk : Theme.onSurfaceVariant
            font.pixelSize: Theme.type.bodySmall
        }
    }
}
