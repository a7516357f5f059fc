import QtQuick
import QtQuick.Controls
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
    readonly property color barrierColor: "#DD000000"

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
            text: Messages.message("noticeViewAll")
            flat: true
            onClicked: dialog.closeWith("viewAll")
        },
        Button {
            objectName: "noticeDontShowAgain"
            text: Messages.message("noticeDontShowAgain")
            flat: true
            onClicked: dialog.closeWith("dismiss")
        }
    ]
}
