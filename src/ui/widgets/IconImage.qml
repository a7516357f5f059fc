import QtQuick
import Kerravo.Ui

// An icon given as a data URI, a web address or a file path; the default glyph while
// nothing is shown (empty, refused, loading or undecodable).
Item {
    id: root
    property string icon
    property int size: 24
    implicitWidth: size
    implicitHeight: size

    IconImageModel {
        id: model
        icon: root.icon
    }
    Image {
        id: image
        anchors.fill: parent
        source: model.source
        sourceSize: Qt.size(root.size * 2, root.size * 2)
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        cache: true
    }
    MaterialIcon {
        anchors.centerIn: parent
        visible: image.status !== Image.Ready
        name: "image"
        size: root.size
    }
}
