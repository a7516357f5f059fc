import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

// Stands in for a page whose family is not part of this build.
Page {
    id: page
    property string routeName
    title: routeName
    background: Rectangle {
        color: Theme.surface
    }
    EmptyTip {
        anchors.fill: parent
        message: page.title
    }
}
