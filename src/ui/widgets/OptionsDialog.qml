import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

// Picks one of `options` (texts from `textOf`); choosing closes with it.
CommonDialog {
    id: dialog
    property var options: []
    property var value
    property var textOf: function (option) { return String(option) }

    contentLeftPadding: 8
    contentRightPadding: 8
    contentTopPadding: 16
    contentBottomPadding: 16

    ListView {
        id: list
        width: 320
        height: Math.min(contentHeight, 400)
        clip: true
        model: dialog.options
        delegate: ActionTile {
            required property var modelData
            required property int index
            width: list.width
            title: dialog.textOf(modelData)
            kind: "radio"
            isChecked: modelData === dialog.value
            leftPadding: 12
            rightPadding: 16
            onTriggered: dialog.closeWith(modelData)
        }
        // The current option is brought into view once laid out; a value
        // not among the options scrolls nowhere.
        Component.onCompleted: {
            const at = dialog.options.indexOf(dialog.value)
            if (at >= 0)
                Qt.callLater(function () { list.positionViewAtIndex(at, ListView.Contain) })
        }
    }
}
