import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// A settings row with one tile action (`kind`) deciding what a tap does:
// - "plain": `triggered()` only;
// - "switch": a trailing switch; the switch and a tap anywhere on the row
//   each call `changed(!isChecked)` once;
// - "radio": a leading radio showing `isChecked`; a tap calls `triggered()`;
// - "input": opens InputDialog (dialogTitle, value, suffixText,
//   defaultValue, validator) and passes its result to `changed`, undefined
//   when dismissed (the owner then keeps its value);
// - "choice": opens OptionsDialog (dialogTitle, options, value, textOf);
//   the result, or undefined, goes to `changed`;
// - "page": opens `page` (a Component) as a full page titled `pageTitle`
//   with `pageActions`, in every view mode.
ItemDelegate {
    id: tile
    property string kind: "plain"
    property string title
    property string subtitle
    // Lines of the subtitle before it is cut with an ellipsis.
    property int subtitleLines: 1000
    property Component leading: null
    property Component trailing: null
    property bool isChecked: false
    // input and choice
    property string dialogTitle: title
    property var value
    property string suffixText
    property string helpText
    property var defaultValue
    property var validator: null
    property var options: []
    property var textOf: function (option) { return String(option) }
    // page
    property Component page: null
    property string pageTitle: title
    property var pageProperties: ({})
    property list<Item> pageActions

    signal triggered()
    signal changed(var value)

    property int openDialog: -1
    leftPadding: 16
    rightPadding: 16
    topPadding: 8
    bottomPadding: 8

    Connections {
        target: Dialogs
        enabled: tile.openDialog >= 0
        function onFinished(id, result) {
            if (id !== tile.openDialog)
                return
            tile.openDialog = -1
            tile.changed(result)
        }
    }

    onClicked: {
        switch (kind) {
        case "switch":
            changed(!isChecked)
            break
        case "input":
            openDialog = Dialogs.open("widgets/InputDialog.qml", {
                title: dialogTitle, value: String(value === undefined ? "" : value),
                suffixText: suffixText, helpText: helpText, defaultValue: defaultValue, validator: validator })
            break
        case "choice":
            openDialog = Dialogs.open("widgets/OptionsDialog.qml", {
                title: dialogTitle, options: options, value: value, textOf: textOf })
            break
        case "page":
            if (page && ApplicationWindow.window)
                ApplicationWindow.window.showExtendPage(page, () => tile.pageTitle, { forcePage: true, actions: pageActions, properties: pageProperties })
            triggered()
            break
        default:
            triggered()
        }
    }

    contentItem: RowLayout {
        spacing: 16
        RadioButton {
            objectName: "tileRadio"
            visible: tile.kind === "radio"
            checked: tile.isChecked
            padding: 0
            Layout.preferredWidth: visible ? implicitWidth : 0
            onClicked: tile.triggered()
        }
        Loader {
            Layout.minimumWidth: item ? 12 : 0
            active: tile.leading !== null
            sourceComponent: tile.leading
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 2
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: tile.title
                color: Theme.onSurface
                font.pixelSize: Theme.type.bodyLarge
                // A long title takes a second line before it is cut.
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                visible: tile.subtitle.length > 0
                text: tile.subtitle
                color: Theme.onSurfaceVariant
                font.pixelSize: Theme.type.bodyMedium
                wrapMode: Text.Wrap
                maximumLineCount: tile.subtitleLines
                elide: Text.ElideRight
            }
        }
        Loader {
            active: tile.trailing !== null
            sourceComponent: tile.trailing
        }
        Switch {
            objectName: "tileSwitch"
            visible: tile.kind === "switch"
            checked: tile.isChecked
            Layout.preferredWidth: visible ? implicitWidth : 0
            // The owner decides: the switch only reports.
            onToggled: {
                checked = Qt.binding(function () { return tile.isChecked })
                tile.changed(!tile.isChecked)
            }
        }
        MaterialIcon {
            visible: tile.kind === "page"
            name: "chevron_right"
            size: 20
        }
    }
}
