import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui

// The card of the message on screen, near the top right, over every page and
// dialog. Swiping it sideways or its close button dismisses it early.
Item {
    id: overlay
    property MessageManager manager
    // Lets the pages below take every pointer event.
    enabled: manager !== null && manager.hasMessage

    Item {
        id: slot
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 68

        FadeThroughBox {
            anchors.right: parent.right
            anchors.top: parent.top
            width: overlay.manager ? overlay.manager.cardWidth(slot.width) : 0
            height: card.implicitHeight
            contentKey: overlay.manager ? overlay.manager.currentId : ""

            Rectangle {
                id: card
                objectName: "messageCard"
                visible: overlay.manager !== null && overlay.manager.hasMessage
                width: parent.width
                implicitHeight: row.implicitHeight + 16
                radius: 14
                color: Theme.surfaceContainerHighest
                x: drag.active ? x : 0
                opacity: 1 - Math.min(Math.abs(x) / width, 1) * 0.7

                DragHandler {
                    id: drag
                    yAxis.enabled: false
                    onActiveChanged: {
                        if (active)
                            return
                        if (Math.abs(card.x) > card.width * 0.4)
                            overlay.manager.dismissMessage(overlay.manager.currentId)
                        card.x = 0
                    }
                }
                Behavior on x {
                    enabled: !drag.active
                    NumberAnimation {
                        duration: 200
                    }
                }

                RowLayout {
                    id: row
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 8
                    anchors.topMargin: 8
                    anchors.bottomMargin: 8
                    spacing: 16
                    Text {
                        objectName: "messageText"
                        Layout.fillWidth: true
                        text: overlay.manager ? overlay.manager.currentText : ""
                        color: Theme.onSurface
                        font.pixelSize: 14
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                    }
                    ToolButton {
                        implicitWidth: 32
                        implicitHeight: 32
                        padding: 2
                        contentItem: Text {
                            text: Icons.glyph("close")
                            font.family: Icons.fontFamily
                            font.pixelSize: 18
                            color: Theme.onSurfaceVariant
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        onClicked: overlay.manager.dismissMessage(overlay.manager.currentId)
                    }
                }
            }
        }
    }
}
