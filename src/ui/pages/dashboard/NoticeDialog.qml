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

    modal: true
    closePolicy: Popup.NoAutoClose
    title: notice.title || ""
    Overlay.modal: Rectangle {
        color: "#DD000000"
    }
    contentItem: ScrollView {
        implicitHeight: Math.min(body.implicitHeight, 360)
        clip: true
        Label {
            id: body
            width: dialog.availableWidth
            text: dialog.notice.content || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
    }
    footer: DialogButtonBox {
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
    }
}
