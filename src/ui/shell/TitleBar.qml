import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The 40-high strip over the page: drag to move, double-click to maximise or
// restore, and the pin, minimise, maximise and close buttons.
Rectangle {
    id: bar
    property var targetWindow
    height: 40
    color: Theme.alpha(Theme.secondary, 38 / 255)
    Behavior on color {
        ColorAnimation {
            duration: 200
        }
    }

    TitleBarState {
        id: state
        window: bar.targetWindow
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        onPressed: state.startDrag()
        onDoubleClicked: state.toggleMaximize()
    }

    RowLayout {
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 0

        TitleBarButton {
            objectName: "pinButton"
            glyph: Icons.glyph("push_pin")
            glyphOpacity: state.isPinned ? 1.0 : 0.55
            glyphRotation: state.isPinned ? 0 : 45
            onClicked: state.toggleAlwaysOnTop()
        }
        TitleBarButton {
            objectName: "minimizeButton"
            glyph: Icons.glyph("remove")
            onClicked: state.minimize()
        }
        TitleBarButton {
            objectName: "maximizeButton"
            glyph: Icons.glyph(state.maximizeIcon)
            glyphSize: state.isMaximized ? 18 : 20
            onClicked: state.toggleMaximize()
        }
        TitleBarButton {
            objectName: "closeButton"
            glyph: Icons.glyph("close")
            onClicked: state.close()
        }
    }
}
