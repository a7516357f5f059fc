import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui

// One notice over a dark barrier that a tap does not dismiss: "Don't show
// again" dismisses it, "View All" opens the notices page, and Escape or the
// close button put it away until the next check. The barrier leaves the
// window's title bar free, so the window can still be moved, minimised or
// closed while the notice is shown: a modal popup would take those clicks.
Dialog {
    id: dialog
    objectName: "noticeDialog"
    property var notice: ({})
    // The window's own title bar, which the barrier leaves uncovered.
    property real titleBarHeight: 40
    property bool answered: false
    signal finished(bool dismissed)
    signal viewAll

    modal: false
    dim: false
    focus: true
    closePolicy: Popup.CloseOnEscape
    onAboutToShow: {
        answered = false
        // Under the popup, over the page: the window's popup layer.
        barrier.parent = dialog.Overlay.overlay
    }
    onClosed: {
        if (!answered)
            finished(false)
    }
    function answer(dismissed) {
        answered = true
        close()
        finished(dismissed)
    }

    property Item barrier: Rectangle {
        objectName: "noticeBarrier"
        visible: dialog.visible && parent !== null
        x: 0
        y: dialog.titleBarHeight
        width: parent ? parent.width : 0
        height: parent ? parent.height - y : 0
        z: -1
        color: "#DD000000"
        // Takes every press and wheel turn meant for the page behind.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onWheel: wheel => wheel.accepted = true
        }
    }

    header: RowLayout {
        spacing: 0
        Label {
            objectName: "noticeTitle"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.topMargin: 20
            text: dialog.notice.title || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.bold: true
            font.pixelSize: dialog.font.pixelSize * 1.3
        }
        ToolButton {
            objectName: "noticeClose"
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 8
            Layout.rightMargin: 8
            contentItem: MaterialIcon { name: "close"; color: Theme.onSurface }
            onClicked: dialog.close()
        }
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
                dialog.answer(false)
                dialog.viewAll()
            }
        }
        Button {
            objectName: "noticeDontShowAgain"
            text: Messages.message("noticeDontShowAgain")
            flat: true
            onClicked: dialog.answer(true)
        }
    }
}
