import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The five ports of the core: the mixed port, and the other four below the
// expand button. Submit (or Enter in a field) writes all five; Reset writes
// the defaults after a confirmation.
CommonDialog {
    id: dialog
    objectName: "portsDialog"
    title: Messages.text("port")

    PortsDialogState {
        id: vm
        onCloseRequested: dialog.closeWith(true)
    }

    function submit() {
        if (vm.submit())
            dialog.closeWith(true)
    }

    ColumnLayout {
        width: 300
        spacing: 24
        clip: true
        Repeater {
            model: vm.labels.length
            delegate: ColumnLayout {
                id: fieldBox
                required property int index
                property bool touched: false
                readonly property string error: vm.errors[index] || ""
                Layout.fillWidth: true
                visible: index === 0 || vm.expanded
                spacing: 4
                Text {
                    text: vm.labels[fieldBox.index]
                    color: Theme.onSurfaceVariant
                    font.pixelSize: Theme.type.bodySmall
                }
                TextField {
                    objectName: "portField" + fieldBox.index
                    Layout.fillWidth: true
                    placeholderText: vm.labels[fieldBox.index]
                    text: vm.texts[fieldBox.index]
                    selectByMouse: true
                    onTextEdited: {
                        fieldBox.touched = true
                        vm.setText(fieldBox.index, text)
                    }
                    onAccepted: dialog.submit()
                }
                Text {
                    objectName: "portError" + fieldBox.index
                    Layout.fillWidth: true
                    visible: (fieldBox.touched || vm.tried) && fieldBox.error.length > 0
                    text: fieldBox.error
                    color: Theme.error
                    font.pixelSize: Theme.type.bodySmall
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    actions: [
        RoundButton {
            objectName: "portsExpand"
            flat: false
            contentItem: RotationBox { expanded: vm.expanded }
            onClicked: vm.toggleExpanded()
        },
        Item { Layout.fillWidth: true; implicitWidth: 48 },
        Button {
            objectName: "portsReset"
            flat: true
            text: Messages.text("reset")
            onClicked: vm.reset()
        },
        Button {
            objectName: "portsSubmit"
            flat: true
            text: Messages.text("submit")
            onClicked: dialog.submit()
        }
    ]
}
