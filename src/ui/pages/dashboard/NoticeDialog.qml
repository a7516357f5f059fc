import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui

// One notice over a dark barrier that a tap does not dismiss. Closes with
// "dismiss" for "Don't show again", with "viewAll" for "View All" (the page
// then opens the notices page) and with "close" for its close button; Escape
// puts it away with an undefined result. Only "dismiss" records the notice.
// The barrier leaves the window's title bar free, so the window can still be
// moved, minimised or closed while the notice is shown.
CommonDialog {
    id: dialog
    objectName: "noticeDialog"
    property var notice: ({})
    readonly property bool dismissable: false
    readonly property bool closeOnEscape: true
    // The window's own title bar, which the barrier leaves uncovered.
    readonly property real barrierTop: 40
    // A dark barrier in both brightnesses; the dialog's own surface
    // (surfaceContainerHigh) stands out from it.
    readonly property color barrierColor: Theme.alpha(Theme.scrim, 0.87)

    contentTopPadding: 8

    ColumnLayout {
        width: 344
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            spacing: 0
            Label {
                objectName: "noticeTitle"
                Layout.fillWidth: true
                Layout.topMargin: 12
                text: dialog.notice.title || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.onSurface
                font.pixelSize: Theme.type.headlineSmall
                font.bold: true
            }
            ToolButton {
                objectName: "noticeClose"
                Layout.alignment: Qt.AlignTop
                Layout.rightMargin: -16
                contentItem: MaterialIcon { name: "close"; color: Theme.onSurface }
                Accessible.name: Messages.text("close")
                onClicked: dialog.closeWith("close")
            }
        }
        ScrollView {
            id: noticeScroll
            Layout.fillWidth: true
            contentWidth: availableWidth
            Layout.preferredHeight: Math.min(body.implicitHeight, 360)
            clip: true
            Label {
                id: body
                width: noticeScroll.availableWidth
                text: dialog.notice.content || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
        }
    }

    actions: [
        Button {
            objectName: "noticeViewAll"
            text: Messages.text("noticeViewAll")
            flat: true
            onClicked: dialog.closeWith("viewAll")
        },
        Button {
            objectName: "noticeDontShowAgain"
            text: Messages.text("noticeDontShowAgain")
            flat: true
            onClicked: dialog.closeWith("dismiss")
        }
    ]
}
