import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The frame of every modal dialog: title, body, and the actions in a row at
// the bottom. A dialog closes itself with `closeWith(result)`; the host that
// opened it (DialogHost, on the window's root layer) hands the result on.
Pane {
    id: dialog
    property string title
    default property alias content: body.data
    property list<Item> actions
    property real contentLeftPadding: 24
    property real contentRightPadding: 24
    property real contentTopPadding: 16
    property real contentBottomPadding: 8
    property real radius: 28
    property real actionSpacing: 8
    signal closeWith(var result)

    padding: 0
    implicitWidth: Math.min(Math.max(column.implicitWidth, 280), 560)
    background: Rectangle {
        radius: dialog.radius
        color: Theme.surfaceContainerHigh
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 0
        Text {
            objectName: "dialogTitle"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 24
            visible: dialog.title.length > 0
            text: dialog.title
            textFormat: Text.PlainText
            color: Theme.onSurface
            font.pixelSize: Theme.type.headlineLarge
            wrapMode: Text.Wrap
        }
        Item {
            id: body
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: dialog.contentLeftPadding
            Layout.rightMargin: dialog.contentRightPadding
            Layout.topMargin: dialog.contentTopPadding
            Layout.bottomMargin: dialog.contentBottomPadding
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            // Both margins: a row as wide as the dialog keeps its first
            // action off the dialog's edge.
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.bottomMargin: 20
            Layout.topMargin: 4
            visible: dialog.actions.length > 0
            spacing: dialog.actionSpacing
            data: dialog.actions
        }
    }
}
