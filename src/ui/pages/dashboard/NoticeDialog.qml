import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui

// One notice over a dark barrier that a tap does not dismiss and the back
// key does not close: "Don't show again" dismisses it, "View All" opens the
// notices page.
Dialog {
    id: dialog
    objectName: "noticeDialog"
    property var notice: ({})
    signal finished(bool dismissed)
    signal viewAll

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
            onClicked: {
                dialog.close()
                dialog.finished(false)
                dialog.viewAll()
            }
        }
        Button {
            objectName: "noticeDontShowAgain"
            text: Messages.message("noticeDontShowAgain")
            flat: true
            onClicked: {
                dialog.close()
                dialog.finished(true)
            }
        }
    }
}
