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
    // A mark before the title, on a square of its colour at 10 %.
    property string titleIcon
    property color titleIconColour: Theme.accentInk
    property color surfaceColour: Theme.surfaceContainerHigh
    // Shown as a modal sheet along the window's bottom edge, as wide as the
    // window: only its top corners are rounded (by `radius`).
    property bool bottomSheet: false
    // The actions share the dialog's width (each one filling its part) instead
    // of sitting at its right end.
    property bool actionsFill: false
    signal closeWith(var result)

    // Equal shares: each action fills, from the same preferred width.
    function shareActions() {
        if (!actionsFill)
            return
        for (let i = 0; i < actions.length; ++i) {
            actions[i].Layout.fillWidth = true
            actions[i].Layout.preferredWidth = 1
        }
    }
    onActionsChanged: shareActions()
    onActionsFillChanged: shareActions()
    Component.onCompleted: shareActions()

    padding: 0
    implicitWidth: Math.min(Math.max(column.implicitWidth, 280), 560)
    background: Rectangle {
        objectName: "dialogBackground"
        radius: dialog.radius
        color: dialog.surfaceColour
        // A sheet's bottom corners stay square.
        Rectangle {
            visible: dialog.bottomSheet
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: Math.min(parent.height, dialog.radius)
            color: dialog.surfaceColour
        }
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 24
            visible: dialog.title.length > 0
            spacing: 12
            Rectangle {
                objectName: "dialogTitleIcon"
                visible: dialog.titleIcon.length > 0
                Layout.alignment: Qt.AlignVCenter
                implicitWidth: 40
                implicitHeight: 40
                radius: 10
                color: Theme.alpha(dialog.titleIconColour, 0.1)
                MaterialIcon {
                    anchors.centerIn: parent
                    name: dialog.titleIcon
                    color: dialog.titleIconColour
                }
            }
            Text {
                objectName: "dialogTitle"
                Layout.fillWidth: true
                text: dialog.title
                textFormat: Text.PlainText
                color: Theme.onSurface
                font.pixelSize: dialog.titleIcon.length > 0 ? Theme.type.titleLarge : Theme.type.headlineLarge
                font.weight: dialog.titleIcon.length > 0 ? Font.Bold : Font.Normal
                wrapMode: Text.Wrap
            }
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
            Layout.fillWidth: dialog.actionsFill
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
