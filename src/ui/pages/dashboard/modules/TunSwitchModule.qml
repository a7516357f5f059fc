import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The TUN switch with the requested network stack; a tap beside the switch
// opens the stack choice.
Item {
    id: root
    objectName: "tunSwitchModule"
    implicitHeight: card.implicitHeight
    implicitWidth: 360

    TunSwitchState {
        id: vm
    }

    ItemDelegate {
        id: card
        objectName: "tunCard"
        width: root.width
        implicitHeight: 64
        padding: 16
        background: Rectangle {
            radius: 16
            color: Theme.surfaceContainerLow
            border.width: 1
            border.color: Theme.outlineVariant
        }
        contentItem: RowLayout {
            spacing: 12
            ModuleGlyph {
                name: "vpn_lock"
                size: 20
                color: Theme.accentInk
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    Layout.fillWidth: true
                    text: "TUN"
                    font.pixelSize: Theme.type.titleSmall
                    font.weight: Font.Medium
                    elide: Text.ElideRight
                    color: Theme.onSurface
                }
                Label {
                    textFormat: Text.PlainText
                    objectName: "tunStackLine"
                    text: Messages.text("stackModeLine", [vm.stack])
                    font.pixelSize: Theme.type.bodySmall
                    color: Theme.alpha(Theme.onSurface, 0.6)
                }
            }
            Switch {
                objectName: "tunSwitch"
                checked: vm.enable
                // The switch shows the requested value; the tap only asks to flip it.
                onToggled: {
                    vm.toggle();
                    checked = Qt.binding(() => vm.enable);
                }
            }
        }
        onClicked: stackSheet.open()
    }

    Popup {
        id: stackSheet
        objectName: "tunStackSheet"
        focus: true // so Esc reaches it
        parent: Overlay.overlay
        width: parent ? parent.width : 360
        x: 0
        y: parent ? parent.height - height : 0
        modal: true
        Overlay.modal: Scrim {}
        dim: true
        padding: 0
        background: Rectangle {
            color: Theme.surfaceContainerLow
            radius: 28
        }
        enter: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200 }
        }
        contentItem: ColumnLayout {
            spacing: 0
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 12
                width: 32
                height: 4
                radius: 2
                color: Theme.alpha(Theme.onSurfaceVariant, 0.4)
            }
            Label {
                Layout.margins: 16
                text: Messages.text("stackMode")
                font.pixelSize: Theme.type.bodyLarge
                font.weight: Font.DemiBold
                color: Theme.onSurface
            }
            Repeater {
                model: vm.stacks
                delegate: RadioDelegate {
                    objectName: "tunStack_" + modelData
                    Layout.fillWidth: true
                    text: modelData
                    checked: vm.stack === modelData
                    onClicked: vm.setStack(modelData)
                }
            }
            Item {
                Layout.preferredHeight: 16
            }
        }
    }
}
