import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kerravo.Ui
import Kerravo.Style

// The floating customer-service button over the pages: at its stored
// position (kept inside the area when that changes size), else at the right
// edge under where a page keeps its own floating button. A tap opens the
// support chat on the navigator of the page on screen. It grows in when it is
// first shown.
Item {
    id: overlay
    objectName: "customerServiceOverlay"
    // The navigator that gets the chat page.
    property StackView stack: null
    readonly property bool chatOnTop: stack !== null && stack.currentItem !== null
                                      && stack.currentItem.objectName === "customerSupportPage"

    CustomerServiceButtonState { id: vm }
    Component.onCompleted: vm.areaResized(width, height)
    // The kept position is applied after the frame in which the size changed.
    onWidthChanged: Qt.callLater(overlay.keepInside)
    onHeightChanged: Qt.callLater(overlay.keepInside)
    function keepInside() {
        vm.areaResized(overlay.width, overlay.height)
    }

    RoundButton {
        id: button
        objectName: "customerServiceButton"
        width: vm.size
        height: vm.size
        padding: 0
        x: vm.placed ? vm.storedX : overlay.width - width - 16
        y: vm.placed ? vm.storedY : overlay.height - Theme.floatingButtonRoom
        visible: !overlay.chatOnTop
        highlighted: true
        Material.accent: Theme.primary
        transformOrigin: Item.Center
        ToolTip.visible: hovered
        ToolTip.text: Messages.text("contactSupport")
        contentItem: Item {
            MaterialIcon { anchors.centerIn: parent; name: "headset"; size: 26; color: Theme.onPrimary }
        }
        onClicked: {
            if (overlay.stack && !overlay.chatOnTop)
                overlay.stack.push("qrc:/Kerravo/Ui/pages/support/CustomerSupportPage.qml")
        }
        NumberAnimation on scale {
            from: 0.8
            to: 1
            duration: 200
            easing.type: Easing.BezierSpline
            easing.bezierCurve: [0.175, 0.885, 0.32, 1.275, 1, 1]
        }
    }
}
