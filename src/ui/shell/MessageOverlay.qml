import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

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
        // Below the window's title bar (40) and the page's bar (56), so the
        // page's own buttons at the top right stay in reach.
        anchors.topMargin: 40 + 56 + 8

        FadeThroughBox {
            anchors.right: parent.right
            anchors.top: parent.top
            width: overlay.manager ? overlay.manager.cardWidth(slot.width) : 0
            height: current ? current.implicitHeight : 0
            alignment: Qt.AlignLeft | Qt.AlignTop
            contentKey: overlay.manager ? overlay.manager.currentId : ""
            contentData: overlay.manager ? { id: overlay.manager.currentId, text: overlay.manager.currentText } : { id: "", text: "" }
            delegate: Rectangle {
                id: card
                property var boxData
                objectName: boxData.id.length > 0 ? "messageCard" : ""
                visible: boxData.id.length > 0
                width: parent ? parent.width : 0
                implicitHeight: row.implicitHeight + 16
                radius: 14
                color: Theme.surfaceContainerHighest
                property real dragX: 0
                // Raised over the page (elevation 10).
                ElevationShadow {
                    objectName: "messageShadow"
                    z: -1
                    anchors.fill: parent
                    anchors.margins: -reach
                    radius: card.radius
                    elevation: 10
                }
                transform: Translate { x: card.dragX }

                DragHandler {
                    id: drag
                    target: null
                    yAxis.enabled: false
                    onActiveChanged: {
                        if (active)
                            return
                        if (Math.abs(card.dragX) > card.width * 0.4)
                            overlay.manager.dismissMessage(card.boxData.id)
                        card.dragX = 0
                    }
                    onTranslationChanged: card.dragX = translation.x
                }
                Behavior on dragX {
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
                        textFormat: Text.PlainText
                        objectName: "messageText"
                        Layout.fillWidth: true
                        text: card.boxData.text
                        color: Theme.onSurface
                        font.pixelSize: Theme.type.bodyMedium
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                    }
                    ToolButton {
                        implicitWidth: 32
                        implicitHeight: 32
                        padding: 2
                        contentItem: MaterialIcon {
                            name: "close"
                            size: 18
                        }
                        onClicked: overlay.manager.dismissMessage(card.boxData.id)
                    }
                }
            }
        }
    }
}
