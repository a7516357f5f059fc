import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The notice the dashboard pops up, over a dark barrier that a tap does not
// put away: "View All" closes with "viewAll" (the dashboard then opens the
// announcements page), "Don't show again" with "dismiss" (the dashboard
// records the notice). Only those two buttons put it away: no close mark,
// no Escape, no tap on the barrier. The card scales and fades in,
// and out again before a button closes it. The barrier leaves the window's
// title bar free.
CommonDialog {
    id: dialog
    objectName: "noticeDialog"
    property var notice: ({})
    readonly property bool dismissable: false
    readonly property bool closeOnEscape: false
    readonly property real barrierTop: 40
    readonly property color barrierColor: Theme.alpha(Theme.scrim, 0.87)
    property string pending

    contentTopPadding: 24
    contentBottomPadding: 20
    transformOrigin: Item.Center
    scale: 0
    opacity: 0
    Component.onCompleted: opening.start()

    ParallelAnimation {
        id: opening
        NumberAnimation { target: dialog; property: "scale"; to: 1; duration: 250; easing.type: Easing.OutCubic }
        NumberAnimation { target: dialog; property: "opacity"; to: 1; duration: 250; easing.type: Easing.OutCubic }
    }
    ParallelAnimation {
        id: closing
        NumberAnimation { target: dialog; property: "scale"; to: 0; duration: 250; easing.type: Easing.OutCubic }
        NumberAnimation { target: dialog; property: "opacity"; to: 0; duration: 250; easing.type: Easing.OutCubic }
        onFinished: dialog.closeWith(dialog.pending)
    }
    function leave(result) {
        if (pending.length > 0)
            return
        pending = result
        opening.stop()
        closing.start()
    }

    ColumnLayout {
        width: 292
        spacing: 12
        Rectangle {
            objectName: "noticeIconHeader"
            Layout.alignment: Qt.AlignHCenter
            visible: !dialog.notice.hasImage
            width: 120
            height: 120
            radius: 60
            color: Theme.alpha(Theme.primary, 0.12)
            MaterialIcon { anchors.centerIn: parent; name: "campaign"; size: 56; color: Theme.accentInk }
        }
        NetImage {
            objectName: "noticeImageHeader"
            Layout.alignment: Qt.AlignHCenter
            visible: !!dialog.notice.hasImage
            Layout.preferredWidth: 260
            Layout.preferredHeight: 180
            radius: 12
            source: dialog.notice.imgUrl || ""
        }
        Text {
            objectName: "noticeTitle"
            Layout.fillWidth: true
            text: dialog.notice.title || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: Theme.onSurface
            font.pixelSize: Theme.type.titleLarge
            font.bold: true
        }
        Text {
            objectName: "noticeSummary"
            Layout.fillWidth: true
            text: dialog.notice.summary || ""
            // Tags are gone from the summary; its character references draw.
            textFormat: Text.StyledText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.type.bodyMedium
        }
        Button {
            objectName: "noticeViewAll"
            Layout.fillWidth: true
            Layout.topMargin: 8
            highlighted: true
            text: Messages.text("noticeViewAll")
            onClicked: dialog.leave("viewAll")
        }
        Button {
            objectName: "noticeDontShowAgain"
            Layout.fillWidth: true
            flat: true
            text: Messages.text("noticeDontShowAgain")
            onClicked: dialog.leave("dismiss")
        }
    }
}
