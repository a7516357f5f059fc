import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The frame of a secondary page, told how it is shown: "page" and
// "sideSheet" are a page scaffold on the surface colour; a side sheet without
// actions gets a close button at the end of its bar. "bottomSheet" rounds its
// top corners, shows a drag handle and centres its title, and is only as high
// as its content.
Item {
    id: sheet
    property string sheetType: "sideSheet"
    property string title
    property list<Item> actions
    default property alias body: content.data
    signal closeRequested()

    readonly property bool isBottom: sheetType === "bottomSheet"
    // For openers that have the body as a Component.
    function setBody(component, properties) {
        const item = component.createObject(content, properties || {})
        if (item && !isBottom)
            item.anchors.fill = content
        return item
    }
    implicitHeight: isBottom ? column.implicitHeight : 0

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
        radius: sheet.isBottom ? 28 : 0
        // Square bottom corners for the bottom sheet.
        Rectangle {
            visible: sheet.isBottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 28
            color: Theme.surface
        }
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 0
        Rectangle {
            objectName: "dragHandle"
            visible: sheet.isBottom
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 16
            width: 32
            height: 4
            radius: 2
            color: Theme.onSurfaceVariant
        }
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 8
                spacing: 4
                ToolButton {
                    objectName: "sheetBack"
                    visible: sheet.sheetType === "page" || (sheet.sheetType === "sideSheet" && sheet.actions.length > 0)
                    // As a full page, its arrow stands where every page's does.
                    Layout.leftMargin: sheet.sheetType === "page" ? -8 : 0
                    contentItem: MaterialIcon { name: "arrow_back"; color: Theme.onSurface }
                    onClicked: sheet.closeRequested()
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "sheetTitle"
                    Layout.fillWidth: true
                    horizontalAlignment: sheet.isBottom ? Text.AlignHCenter : Text.AlignLeft
                    text: sheet.title
                    color: Theme.onSurface
                    font.pixelSize: Theme.type.headlineMedium
                    elide: Text.ElideRight
                }
                Row {
                    spacing: 4
                    data: sheet.actions
                }
                ToolButton {
                    objectName: "sheetClose"
                    visible: sheet.sheetType === "sideSheet" && sheet.actions.length === 0
                    contentItem: MaterialIcon { name: "close"; color: Theme.onSurface }
                    onClicked: sheet.closeRequested()
                }
                Item { width: 4; height: 1 }
            }
        }
        Item {
            id: content
            Layout.fillWidth: true
            Layout.fillHeight: !sheet.isBottom
            implicitHeight: childrenRect.height
        }
    }
}
