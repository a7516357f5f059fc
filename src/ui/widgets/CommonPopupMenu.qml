import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The usual popup content: a card of entries, each {label, icon (a name,
// optional), action (a function), color (optional: the icon's and label's,
// red for a destructive entry)}. A tap closes the popup first, then runs
// the entry's action, so what it opens appears above the page.
// The card is raised (elevation 12); its shadow lies outside the clipped card.
Item {
    id: menu
    property var items: []
    property real radius: 14
    signal closeRequested()

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    ElevationShadow {
        objectName: "popupMenuShadow"
        anchors.fill: card
        anchors.margins: -reach
        radius: card.radius
        elevation: 12
    }

    Rectangle {
        id: card
        objectName: "popupMenuCard"
        anchors.fill: parent
        radius: menu.radius
        color: Theme.surfaceContainer
        clip: true

        ColumnLayout {
            id: column
            anchors.fill: parent
            spacing: 0
            Repeater {
                model: menu.items
                delegate: ColumnLayout {
                    id: entryBox
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    spacing: 0
                    ItemDelegate {
                        objectName: "popupEntry_" + entryBox.index
                        Layout.fillWidth: true
                        Layout.minimumWidth: 200
                        padding: 0
                        // The card's own fill shows through, so its rounded
                        // corners stay round (a clip is always square).
                        background: Rectangle {
                            color: parent.hovered ? Theme.surfaceContainerHigh : "transparent"
                        }
                        contentItem: RowLayout {
                            spacing: 16
                            Item {
                                Layout.leftMargin: 16
                                Layout.topMargin: 16
                                Layout.bottomMargin: 16
                                implicitWidth: 19
                                implicitHeight: 19
                                MaterialIcon {
                                    anchors.centerIn: parent
                                    visible: !!entryBox.modelData.icon
                                    name: entryBox.modelData.icon || ""
                                    size: 19
                                    color: entryBox.modelData.color || Theme.onSurface
                                }
                            }
                            Text {
                                textFormat: Text.PlainText
                                Layout.fillWidth: true
                                Layout.rightMargin: 64
                                text: entryBox.modelData.label
                                color: entryBox.modelData.color || Theme.onSurface
                                font.pixelSize: Theme.type.titleSmall
                                elide: Text.ElideRight
                            }
                        }
                        onClicked: {
                            const action = entryBox.modelData.action
                            menu.closeRequested()
                            if (action)
                                action()
                        }
                    }
                    Rectangle {
                        visible: entryBox.index < menu.items.length - 1
                        Layout.fillWidth: true
                        implicitHeight: 1
                        color: Theme.outlineVariant
                    }
                }
            }
        }
    }
}
