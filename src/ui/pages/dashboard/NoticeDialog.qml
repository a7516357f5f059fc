import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kerravo.Ui

// One notice over a dark barrier that a tap does not dismiss and the back
// key does not close. Closes with "dismiss" for "Don't show again" and with
// "viewAll" for "View All" (the page then opens the notices page).
CommonDialog {
    id: dialog
    objectName: "noticeDialog"
    property var notice: ({})
    readonly property bool dismissable: false
    // A dark barrier in both brightnesses; the frame's own surface
    // (surfaceContainerHigh) stands out from it.
    readonly property color barrierColor: Theme.alpha(Theme.scrim, 0.87)

    title: notice.title || ""

    ScrollView {
        width: 320
        height: Math.min(body.implicitHeight, 360)
        clip: true
        Label {
            id: body
            width: 320
            text: dialog.notice.content || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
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
