import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

// A group's header card in the list layout: icon, name, type and selected
// node; locate and test buttons while unfolded; the fold toggle. The list's
// headers pop in (`popIn`); the pinned copy does not. Its corner and the
// icon tile's padding follow the text scale by half.
Rectangle {
    id: header
    property bool popIn: false
    property string groupName
    property string groupType
    property string groupIcon
    // "standard": the icon in a tinted square; "icon": the icon alone;
    // "none": no icon.
    property string iconStyle: "standard"
    property bool unfolded: false
    property string selectedName
    signal toggled()
    signal locate()
    signal test()
    objectName: "proxyGroupHeader"
    // Radius and icon padding follow the text scale by half.
    radius: 16 * Theme.sizeScale
    color: Theme.surfaceContainer
    scale: popIn ? popInBox.scaleValue : 1
    opacity: popIn ? popInBox.opacityValue : 1

    PopInBox {
        id: popInBox
        running: header.popIn
    }

    MouseArea {
        anchors.fill: parent
        onClicked: header.toggled()
    }
    Row {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 0
        Rectangle {
            id: iconBox
            objectName: "groupIconBox"
            // A group without an icon still gets its tile, with the default glyph.
            visible: header.iconStyle !== "none"
            width: visible ? height : 0
            height: parent.height
            radius: 12
            color: header.iconStyle === "standard" ? Theme.secondaryContainer : "transparent"
            IconImage {
                anchors.centerIn: parent
                icon: header.groupIcon
                size: Math.max(8, parent.height - (header.iconStyle === "standard" ? 12 * Theme.sizeScale : 8))
            }
        }
        Item { width: iconBox.visible ? 16 : 0; height: 1 }
        Column {
            width: parent.width - iconBox.width - (iconBox.visible ? 16 : 0) - buttons.width
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Text {
                width: parent.width
                text: header.groupName
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: Theme.type.bodyLarge
                font.weight: Font.Medium
                color: Theme.onSurface
            }
            EmojiText {
                width: parent.width
                plainText: header.groupType + (header.selectedName.length > 0 ? " · " + header.selectedName : "")
                font.pixelSize: Theme.type.bodySmall
                font.weight: Font.Medium
                opacity: 0.8
            }
        }
        Row {
            id: buttons
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            ToolButton {
                objectName: "locateButton"
                visible: header.unfolded
                padding: 2
                implicitWidth: 32
                contentItem: MaterialIcon { name: "push_pin"; size: 19 }
                onClicked: header.locate()
            }
            ToolButton {
                objectName: "groupTestButton"
                visible: header.unfolded
                padding: 2
                implicitWidth: 32
                contentItem: MaterialIcon { name: "bolt"; size: 20 }
                onClicked: header.test()
            }
            Item { width: 6; height: 1 }
            RoundButton {
                objectName: "foldButton"
                flat: true
                implicitWidth: 40
                implicitHeight: 40
                contentItem: MaterialIcon {
                    name: "expand_more"
                    rotation: header.unfolded ? 180 : 0
                    Behavior on rotation { NumberAnimation { duration: 200 } }
                }
                onClicked: header.toggled()
            }
        }
    }
}
