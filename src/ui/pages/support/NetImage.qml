import QtQuick
import QtQuick.Window
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

// A picture from an http or https address, cropped to cover, loaded by the
// remote-image loader at the size it is drawn; a small progress indicator
// while it loads and a broken-image mark when it fails (an empty or other
// address counts as failed).
Rectangle {
    id: box
    property string source
    readonly property bool web: /^https?:\/\//i.test(source)
    color: Theme.surfaceContainerHigh
    clip: true

    Image {
        id: picture
        anchors.fill: parent
        source: box.web ? RemoteImages.sourceFor(box.source) : ""
        sourceSize: Qt.size(Math.max(1, box.width) * Screen.devicePixelRatio, Math.max(1, box.height) * Screen.devicePixelRatio)
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        cache: false
    }
    BusyIndicator {
        anchors.centerIn: parent
        width: 24
        height: 24
        visible: picture.status === Image.Loading
        running: visible
    }
    MaterialIcon {
        objectName: "brokenImage"
        anchors.centerIn: parent
        visible: !box.web || picture.status === Image.Error
        name: "broken_image"
        size: 40
        color: Theme.onSurfaceVariant
    }
}
