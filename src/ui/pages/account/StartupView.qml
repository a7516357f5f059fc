import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The start-up view over the login form: one text per step, the share done,
// and on a failure the cause with Reconnect and Contact Support.
Item {
    id: view
    required property LoginPageState vm
    readonly property bool failed: vm.hasError
    readonly property color statusStart: failed ? Theme.alpha(Theme.danger, 0.8) : Theme.brand
    readonly property color statusEnd: failed ? Theme.danger : Theme.brandDeep

    AccountBackground {
        anchors.fill: parent
    }
    // Nothing under the view can be reached while it shows.
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 380)
        spacing: 28

        BrandHeader {
            Layout.alignment: Qt.AlignHCenter
            large: view.height >= 700
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: statusColumn.implicitHeight + 48
            radius: 20
            color: Theme.dark ? Theme.surfaceContainerLow : Theme.surface
            border.color: Theme.outlineVariant

            ColumnLayout {
                id: statusColumn
                anchors.fill: parent
                anchors.margins: 24
                spacing: 14

                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    width: 56
                    height: 56
                    radius: 28
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop {
                            position: 0
                            color: view.statusStart
                        }
                        GradientStop {
                            position: 1
                            color: view.statusEnd
                        }
                    }
                    BusyIndicator {
                        anchors.centerIn: parent
                        width: 34
                        height: 34
                        running: !view.failed && view.visible
                        visible: !view.failed
                        Material.accent: Theme.onColour(view.statusStart)
                    }
                    Text {
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        visible: view.failed
                        text: Icons.glyph("cloud_off")
                        font.family: Icons.fontFamily
                        font.pixelSize: Theme.type.displaySmall
                        color: Theme.onColour(view.statusStart)
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "startupTitle"
                    Layout.alignment: Qt.AlignHCenter
                    text: view.failed ? Messages.text("loginConnectionError") : Messages.text("loginInitializingTitle")
                    color: view.statusStart
                    font.pixelSize: Theme.type.titleLarge
                    font.weight: Font.DemiBold
                }
                // A new status cross-fades over the one it replaces (300 ms).
                Item {
                    Layout.fillWidth: true
                    implicitHeight: Math.max(status.implicitHeight, leaving.implicitHeight)
                    Text {
                        id: leaving
                        textFormat: Text.PlainText
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        opacity: 0
                        color: status.color
                        font.pixelSize: Theme.type.bodyMedium
                    }
                    Text {
                        id: status
                        textFormat: Text.PlainText
                        objectName: "startupStatus"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: view.vm.statusMessage
                        color: view.failed ? Theme.error : Theme.onSurfaceVariant
                        font.pixelSize: Theme.type.bodyMedium
                        // The text on screen before a change (no binding: it
                        // must still hold the old one when the change lands).
                        property string shown
                        Component.onCompleted: shown = text
                        onTextChanged: {
                            leaving.text = shown
                            shown = text
                            crossFade.restart()
                        }
                    }
                    ParallelAnimation {
                        id: crossFade
                        NumberAnimation { target: leaving; property: "opacity"; from: 1; to: 0; duration: 300; easing.type: Easing.InOutQuad }
                        NumberAnimation { target: status; property: "opacity"; from: 0; to: 1; duration: 300; easing.type: Easing.InOutQuad }
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "startupDetail"
                    Layout.fillWidth: true
                    visible: view.failed && view.vm.errorDetail.length > 0
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: view.vm.errorDetail
                    color: Theme.onSurfaceVariant
                    font.pixelSize: Theme.type.label
                }
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        textFormat: Text.PlainText
                        objectName: "startupPercent"
                        text: Math.floor(view.vm.progress * 100) + "%"
                        color: view.statusStart
                        font.pixelSize: Theme.type.label
                        font.weight: Font.DemiBold
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    Text {
                        visible: view.vm.progress < 1 && !view.failed
                        text: Messages.text("loginPleaseWait")
                        color: Theme.onSurfaceVariant
                        font.pixelSize: Theme.type.label
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    height: 6
                    radius: 3
                    color: Theme.alpha(view.statusStart, 0.15)
                    AnimatedProgressBar {
                        anchors.fill: parent
                        value: view.vm.progress
                        Rectangle {
                            anchors.fill: parent
                            radius: 3
                            gradient: Gradient {
                                orientation: Gradient.Horizontal
                                GradientStop {
                                    position: 0
                                    color: view.statusStart
                                }
                                GradientStop {
                                    position: 1
                                    color: view.statusEnd
                                }
                            }
                        }
                    }
                }
                GradientButton {
                    objectName: "startupReconnect"
                    Layout.fillWidth: true
                    visible: view.vm.hasError && view.vm.canRetry
                    text: Messages.text("loginReconnect")
                    onClicked: view.vm.retryInit()
                }
                Button {
                    objectName: "startupSupport"
                    Layout.fillWidth: true
                    visible: view.vm.hasError && view.vm.canRetry
                    flat: true
                    text: Messages.text("loginContactSupport")
                    onClicked: view.vm.openSupportFromError()
                    background: Rectangle {
                        radius: 12
                        color: "transparent"
                        border.color: Theme.brand
                    }
                }
            }
        }

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: footer.implicitWidth + 28
            implicitHeight: footer.implicitHeight + 12
            radius: height / 2
            color: Theme.alpha(Theme.brand, 0.12)
            Text {
                id: footer
                anchors.centerIn: parent
                text: Messages.text("loginSecureStableEfficient")
                color: Theme.brandInk
                font.pixelSize: Theme.type.bodySmall
            }
        }
    }
}
