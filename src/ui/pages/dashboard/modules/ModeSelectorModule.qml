import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The outbound-mode selector: rule, global and direct as three segments.
Item {
    id: root
    objectName: "modeSelectorModule"
    implicitHeight: bar.implicitHeight
    implicitWidth: 360

    ModeSelectorState {
        id: vm
    }

    Rectangle {
        id: bar
        width: root.width
        implicitHeight: 48
        radius: 20
        color: Theme.surfaceContainerHigh

        RowLayout {
            anchors.fill: parent
            anchors.margins: 4
            spacing: 4
            Repeater {
                model: [
                    { key: "modeRule", mode: "rule" },
                    { key: "modeGlobal", mode: "global" },
                    { key: "modeDirect", mode: "direct" }
                ]
                delegate: AbstractButton {
                    id: segment
                    objectName: "modeSegment_" + modelData.mode
                    readonly property bool selected: vm.mode === modelData.mode
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredWidth: 1
                    background: Rectangle {
                        radius: 16
                        color: segment.selected ? Theme.primary : "transparent"
                        Behavior on color {
                            ColorAnimation {
                                duration: 200
                            }
                        }
                    }
                    contentItem: Label {
                        textFormat: Text.PlainText
                        text: Messages.text(modelData.key)
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        font.pixelSize: Theme.type.bodyMedium
                        font.weight: segment.selected ? Font.Bold : Font.Medium
                        color: segment.selected ? Theme.onPrimary : Theme.alpha(Theme.onSurface, 0.7)
                    }
                    onClicked: vm.select(modelData.mode)
                }
            }
        }
    }
}
