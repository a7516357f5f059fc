import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// Every known fact of one connection or request as label and value rows,
// the proxy chain as chips; the values can be selected and copied.
ListView {
    id: detail
    objectName: "connectionDetail"
    property var rows: []
    clip: true
    topMargin: 12
    bottomMargin: 12
    model: rows
    ScrollBar.vertical: ScrollBar {}
    delegate: Item {
        required property var modelData
        width: detail.width
        implicitHeight: Math.max(48, content.implicitHeight + 16)
        RowLayout {
            id: content
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.verticalCenter: modelData.chains ? undefined : parent.verticalCenter
            anchors.top: modelData.chains ? parent.top : undefined
            anchors.topMargin: modelData.chains ? 8 : 0
            spacing: modelData.chains ? 20 : 16
            Text {
                Layout.alignment: Qt.AlignTop
                text: modelData.label
                color: Theme.onSurface
                font.pixelSize: Theme.type.bodyLarge
            }
            TextEdit {
                objectName: "detailValue"
                visible: !modelData.chains
                Layout.fillWidth: true
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                horizontalAlignment: TextEdit.AlignRight
                text: modelData.value
                color: Theme.onSurfaceVariant
                selectionColor: Theme.primaryContainer
                selectedTextColor: Theme.onPrimaryContainer
                font.pixelSize: Theme.type.bodyMedium
            }
            Flow {
                visible: modelData.chains
                Layout.fillWidth: true
                layoutDirection: Qt.RightToLeft
                spacing: 8
                Repeater {
                    model: modelData.chains ? modelData.chainList : []
                    delegate: CommonChip {
                        required property string modelData
                        label: modelData
                    }
                }
            }
        }
    }
}
