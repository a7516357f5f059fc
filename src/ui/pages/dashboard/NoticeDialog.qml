import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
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
    // A dark barrier in both brightnesses, and a surface of its own that
    // stands out from it.
    Overlay.modal: Scrim {
        objectName: "noticeBarrier"
        level: 0.87
    }
    // The style paints the dialog, its title and its buttons' bar in this.
    Material.background: Theme.surfaceContainerHigh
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
            text: Messages.text("noticeViewAll")
            flat: true
            onClicked: {
                dialog.close()
                dialog.finished(false)
                dialog.viewAll()
            }
        }
        Button {
            objectName: "noticeDontShowAgain"
            text: Messages.text("noticeDontShowAgain")
            flat: true
            onClicked: {
                dialog.close()
                dialog.finished(true)
            }
        }
    }
}
