import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// A notice in full: a sheet 85 % of the window's height with the title, the
// date, the picture and the content as HTML (cleaned by the page state).
Popup {
    id: sheet
    objectName: "noticeDetail"
    property var notice: ({})
    property string html
    // False while the content is being cleaned.
    property bool ready: true
    parent: Overlay.overlay
    width: parent ? Math.min(parent.width, 720) : 0
    height: parent ? parent.height * 0.85 : 0
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    modal: true
    Overlay.modal: Scrim {}
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    // Takes the keyboard when it opens, so Esc reaches it and closes it.
    focus: true
    enter: Transition {
        NumberAnimation { property: "y"; from: sheet.parent ? sheet.parent.height : 0; duration: 250; easing.type: Easing.OutCubic }
    }
    background: Rectangle {
        color: Theme.surface
        radius: 20
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 20; color: parent.color }
    }

    contentItem: ColumnLayout {
        spacing: 0
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 10
            width: 40
            height: 4
            radius: 2
            color: Theme.outlineVariant
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            Text {
                objectName: "noticeDetailTitle"
                Layout.fillWidth: true
                text: sheet.notice.title || ""
                textFormat: Text.PlainText
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                color: Theme.onSurface
                font.pixelSize: Theme.type.titleLarge
                font.bold: true
            }
            ToolButton {
                objectName: "noticeDetailClose"
                contentItem: MaterialIcon { name: "close" }
                onClicked: sheet.close()
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.outlineVariant }
        Flickable {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: body.implicitHeight + 32
            ScrollBar.vertical: ScrollBar {}
            ColumnLayout {
                id: body
                x: 16
                y: 16
                width: scroller.width - 32
                spacing: 12
                Rectangle {
                    implicitWidth: chipRow.implicitWidth + 16
                    implicitHeight: chipRow.implicitHeight + 8
                    radius: 12
                    color: Theme.alpha(Theme.primary, 0.1)
                    RowLayout {
                        id: chipRow
                        anchors.centerIn: parent
                        spacing: 4
                        MaterialIcon { name: "schedule"; size: 14; color: Theme.accentInk }
                        Text { textFormat: Text.PlainText; objectName: "noticePublished"; text: sheet.notice.publishedAt || ""; color: Theme.accentInk; font.pixelSize: Theme.type.bodySmall }
                    }
                }
                NetImage {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 200
                    visible: !!sheet.notice.hasImage
                    radius: 12
                    source: sheet.notice.imgUrl || ""
                }
                BusyIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    visible: !sheet.ready
                    running: visible
                }
                Text {
                    objectName: "noticeContent"
                    Layout.fillWidth: true
                    text: sheet.html
                    textFormat: Text.RichText
                    wrapMode: Text.Wrap
                    color: Theme.onSurface
                    font.pixelSize: Theme.type.bodyLarge
                    lineHeight: 1.6
                }
            }
        }
    }
}
