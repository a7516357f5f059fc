import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The centred views of a help page that loads: a progress indicator, an
// error with Retry, or an empty view with an icon, a title and a line.
Item {
    id: view
    property bool loading: false
    property bool failed: false
    property string errorText
    property string emptyIcon: "info"
    property string emptyTitle
    property string emptyText
    readonly property bool active: loading || failed || emptyTitle.length > 0
    signal retry()

    BusyIndicator {
        objectName: "stateLoading"
        anchors.centerIn: parent
        visible: view.loading
        running: visible
    }

    ColumnLayout {
        objectName: "stateError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: !view.loading && view.failed
        spacing: 12
        MaterialIcon {
            Layout.alignment: Qt.AlignHCenter
            name: "error"
            size: 64
            color: Theme.alpha(Theme.error, 0.5)
        }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: view.errorText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: Theme.onSurface
            font.pixelSize: Theme.type.bodyLarge
        }
        Button {
            id: retryButton
            objectName: "stateRetry"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            highlighted: true
            text: Messages.text("retry")
            contentItem: Row {
                spacing: 8
                MaterialIcon {
                    objectName: "stateRetryIcon"
                    anchors.verticalCenter: parent.verticalCenter
                    name: "refresh"
                    size: 18
                    color: retryButton.labelColour
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: retryButton.text
                    font: retryButton.font
                    color: retryButton.labelColour
                }
            }
            onClicked: view.retry()
        }
    }

    ColumnLayout {
        objectName: "stateEmpty"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: !view.loading && !view.failed && view.emptyTitle.length > 0
        spacing: 8
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 96
            height: 96
            radius: 48
            color: Theme.alpha(Theme.primary, 0.1)
            MaterialIcon {
                anchors.centerIn: parent
                name: view.emptyIcon
                size: 48
                color: Theme.accentInk
            }
        }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            Layout.topMargin: 8
            text: view.emptyTitle
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Theme.onSurface
            font.pixelSize: Theme.type.titleMedium
        }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            visible: view.emptyText.length > 0
            text: view.emptyText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.type.bodyMedium
        }
    }
}
