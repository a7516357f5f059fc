import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kerravo.Ui
import Kerravo.Style

// The snack bar every page uses: one `Snack` at a time at the bottom (a
// newer one replaces it), hidden after its duration on the runtime clock.
// `show({text, kind, actionLabel, action, tappable, color, durationMs})`;
// the kind picks the fill and the mark ("info" a spinner, "success" and
// "error" their icons, "primaryText" the primary fill alone), `color`
// overrides the fill and `width` makes a narrow centred bar. The window's bar
// `followsPages`: it shows what the page states post.
Item {
    id: bar
    property alias defaultDurationMs: snackState.defaultDurationMs
    property alias followsPages: snackState.followsPages
    readonly property bool showing: snackState.showing
    readonly property string text: snackState.text
    readonly property string kind: snackState.kind
    signal actionTriggered(string action)
    signal tapped()

    function show(snack) { snackState.show(snack) }
    function hide() { snackState.hide() }

    readonly property color fill: snackState.color.a > 0 ? snackState.color
                                  : kind === "primary" || kind === "primaryText" ? Theme.primary
                                  : kind === "brand" ? Theme.brand
                                  : kind === "error" ? Theme.danger
                                  : kind === "" ? Theme.inverseSurface
                                  : Theme.tone(kind, Theme.inverseSurface)
    // On the fixed state tones white (a state kind in a page's own shade
    // too); on the seed's own fills (the brand's, or a given colour without a
    // kind) the text colour for that fill.
    readonly property color ink: fill === Theme.inverseSurface ? Theme.inverseOnSurface
                                 : kind === "primary" || kind === "primaryText" ? Theme.onPrimary
                                 : kind === "brand" || (snackState.color.a > 0 && kind === "") ? Theme.onColour(fill)
                                 : Theme.onAccent

    anchors.left: parent ? parent.left : undefined
    anchors.right: parent ? parent.right : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.margins: 16
    height: box.height
    z: 100

    SnackBarState {
        id: snackState
        onActionTriggered: action => bar.actionTriggered(action)
        onTapped: bar.tapped()
    }

    Rectangle {
        id: box
        objectName: "snackBar"
        // A page may ask for a narrow floating bar, centred.
        width: snackState.width > 0 ? Math.min(snackState.width, parent.width) : parent.width
        anchors.horizontalCenter: parent.horizontalCenter
        height: Math.max(48, message.implicitHeight + 24)
        radius: 8
        color: bar.fill
        opacity: snackState.showing ? 1 : 0
        visible: opacity > 0
        // A notice without a tap or an action lets clicks through to what
        // lies under it (a sheet's Submit, say), while shown and fading.
        enabled: snackState.showing && (snackState.tappable || snackState.actionLabel.length > 0)
        Behavior on opacity { NumberAnimation { duration: 180 } }

        MouseArea {
            anchors.fill: parent
            enabled: snackState.tappable
            onClicked: snackState.tap()
        }
        BusyIndicator {
            id: ring
            visible: bar.kind === "info"
            running: visible && snackState.showing
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            width: visible ? 20 : 0
            height: 20
            padding: 0
            Material.accent: bar.ink
        }
        MaterialIcon {
            id: icon
            visible: bar.kind === "success" || bar.kind === "brand" || bar.kind === "primary" || bar.kind === "error"
            anchors.left: ring.right
            anchors.leftMargin: visible ? 12 : 0
            anchors.verticalCenter: parent.verticalCenter
            width: visible ? 20 : 0
            name: bar.kind === "error" ? "error" : "check_circle"
            size: 20
            color: bar.ink
        }
        Text {
            id: message
            objectName: "snackText"
            anchors.left: icon.right
            anchors.leftMargin: 14
            anchors.right: actionButton.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: snackState.text
            textFormat: Text.PlainText
            color: bar.ink
            font.pixelSize: Theme.type.bodyMedium
            wrapMode: Text.Wrap
        }
        Text {
            id: actionButton
            textFormat: Text.PlainText
            objectName: "snackAction"
            // Without an action the text is empty and takes no width; its
            // own width is its text's (a width bound to `visible` looped).
            visible: snackState.actionLabel.length > 0
            anchors.right: parent.right
            anchors.rightMargin: snackState.actionLabel.length > 0 ? 16 : 0
            anchors.verticalCenter: parent.verticalCenter
            text: snackState.actionLabel
            color: bar.ink
            font.pixelSize: Theme.type.bodyMedium
            font.weight: Font.DemiBold
            MouseArea {
                anchors.fill: parent
                anchors.margins: -8
                onClicked: snackState.triggerAction()
            }
        }
    }
}
