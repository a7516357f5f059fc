import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The outside address as the network detection last found it, its
// country's flag, and whether the proxy changed the address.
Item {
    id: root
    objectName: "currentAddressDisplay"
    // The page's state (its switch's run state and start time), set by the page.
    property var pageState: null
    property bool isRunning: pageState ? pageState.isRunning : false
    property var startTime: pageState ? pageState.startTime : undefined
    // The flag-image service; the view model's default unless set.
    property alias flagServiceUrl: vm.flagServiceUrl
    implicitHeight: column.implicitHeight
    implicitWidth: column.implicitWidth

    CurrentAddressState {
        id: vm
        isRunning: root.isRunning
        startTime: root.startTime === undefined ? new Date(NaN) : root.startTime
    }

    ColumnLayout {
        id: column
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 0
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: Messages.text("currentAddress")
            font.pixelSize: Theme.type.bodySmall
            color: Theme.alpha(Theme.onSurface, 0.5)
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
            spacing: 8
            ModuleGlyph {
                visible: vm.flag === "icon"
                name: "flag"
                size: 20
                color: Theme.onSurfaceVariant
            }
            Rectangle {
                objectName: "countryFlag"
                visible: vm.flag === "image"
                width: 24
                height: 16
                radius: 2
                color: Theme.surfaceVariant
                border.width: 0.5
                border.color: Theme.alpha(Theme.muted, 0.3)
                clip: true
                Image {
                    id: flagImage
                    anchors.fill: parent
                    anchors.margins: 0.5
                    source: vm.flag === "image" ? vm.flagUrl : ""
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                    cache: true
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 12
                    height: 12
                    padding: 0
                    visible: flagImage.status === Image.Loading
                    running: visible
                }
                Label {
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    visible: flagImage.status === Image.Error
                    text: vm.flagFallback
                    font.pixelSize: Theme.type.micro
                    font.bold: true
                    color: Theme.onSurfaceVariant
                }
            }
            Label {
                textFormat: Text.PlainText
                objectName: "addressText"
                text: Messages.follow(vm.text)
                font.pixelSize: Theme.type.bodyLarge
                font.weight: Font.DemiBold
                color: vm.tone === "normal" ? Theme.onSurface : Theme.alpha(Theme.onSurface, vm.tone === "disconnected" ? 0.3 : 0.5)
            }
        }
        Rectangle {
            objectName: "addressBadge"
            visible: vm.badge !== "none"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            readonly property bool good: vm.badge === "active"
            implicitWidth: badgeRow.implicitWidth + 24
            implicitHeight: badgeRow.implicitHeight + 8
            radius: 12
            color: Theme.alpha(good ? Theme.success : Theme.warning, 0.12)
            RowLayout {
                id: badgeRow
                anchors.centerIn: parent
                spacing: 4
                ModuleGlyph {
                    name: parent.parent.good ? "check_circle" : "warning"
                    size: 14
                    color: parent.parent.good ? Theme.success : Theme.warning
                }
                Label {
                    textFormat: Text.PlainText
                    text: parent.parent.good ? Messages.text("proxyEffective") : Messages.text("proxyNotEffective")
                    font.pixelSize: Theme.type.labelSmall
                    font.weight: Font.Medium
                    color: parent.parent.good ? Theme.success : Theme.warning
                }
            }
        }
    }
}
