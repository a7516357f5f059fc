import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

// Shows every dialog `Dialogs` is asked for on the window's root layer, over
// a dimmed page (the scrim at 38 %); a tap on the dimming or Esc dismisses it,
// which reports an undefined result. A dialog that declares
// `dismissable: false` closes only through its own actions (and Esc as well
// when it declares `closeOnEscape: true`), and one that declares
// `barrierColor` dims the page with that colour. One that declares
// `barrierTop` is not modal: its barrier starts that far down the window and
// takes every press and wheel turn below it, so what lies above (the
// window's title bar) stays usable. Every dialog takes the keyboard focus
// for Esc. Opening fades and scales in over 150 ms, closing over 75 ms; one
// that declares `bottomSheet: true` slides up from the bottom edge instead.
Item {
    id: host
    anchors.fill: parent

    Connections {
        target: Dialogs
        function onOpened(id, url, properties) {
            const component = Qt.createComponent(url)
            if (component.status !== Component.Ready) {
                console.warn("dialog", url, component.errorString())
                Dialogs.finish(id, undefined)
                return
            }
            const frame = frameComponent.createObject(host, { dialogId: id })
            const body = component.createObject(frame.contentItem, properties)
            frame.body = body
            frame.open()
        }
    }

    Component {
        id: frameComponent
        Popup {
            id: frame
            objectName: "dialogFrame"
            property int dialogId
            property Item body: null
            parent: Overlay.overlay
            // A dialog in the middle of the window; a bottom sheet along its
            // bottom edge, as wide as the window.
            readonly property bool atBottom: body !== null && body.bottomSheet === true
            width: atBottom && parent ? parent.width : implicitWidth
            x: parent ? (atBottom ? 0 : Math.round((parent.width - width) / 2)) : 0
            y: parent ? (atBottom ? parent.height - height : Math.round((parent.height - height) / 2)) : 0
            readonly property bool ownBarrier: body !== null && body.barrierTop !== undefined
            readonly property color barrierColor: body && body.barrierColor !== undefined ? body.barrierColor
                                                                                        : Theme.alpha(Theme.scrim, 0.38)
            modal: !ownBarrier
            dim: !ownBarrier
            // Every dialog takes the keyboard focus, so Esc reaches it
            // whether or not one of its fields was clicked.
            focus: true
            padding: 0
            closePolicy: !body || body.dismissable !== false ? Popup.CloseOnEscape | Popup.CloseOnPressOutside
                         : body.closeOnEscape === true ? Popup.CloseOnEscape
                         : Popup.NoAutoClose
            background: null
            contentWidth: body ? (atBottom && parent ? parent.width : body.implicitWidth) : 0
            contentHeight: body ? body.implicitHeight : 0
            Overlay.modal: Scrim {
                objectName: "dialogBarrier"
                color: frame.barrierColor
                Accessible.name: "Dismiss"
            }
            // The barrier of a dialog with `barrierTop`, on the popup layer
            // under the dialog.
            property Item barrier: Scrim {
                objectName: "dialogBarrier"
                visible: frame.ownBarrier && frame.visible && parent !== null
                y: frame.ownBarrier ? frame.body.barrierTop : 0
                width: parent ? parent.width : 0
                height: parent ? Math.max(0, parent.height - y) : 0
                z: -1
                color: frame.barrierColor
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.AllButtons
                    hoverEnabled: true
                    onWheel: wheel => wheel.accepted = true
                }
            }
            onAboutToShow: {
                if (ownBarrier)
                    barrier.parent = frame.Overlay.overlay
            }
            enter: atBottom ? slideIn : fadeIn
            exit: atBottom ? slideOut : fadeOut
            property Transition fadeIn: Transition {
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150; easing.type: Easing.OutCubic }
                NumberAnimation { property: "scale"; from: 0.9; to: 1; duration: 150; easing.type: Easing.OutCubic }
            }
            property Transition fadeOut: Transition {
                NumberAnimation { property: "opacity"; to: 0; duration: 75 }
                NumberAnimation { property: "scale"; to: 0.9; duration: 75 }
            }
            property Transition slideIn: Transition {
                NumberAnimation { property: "y"; from: frame.parent ? frame.parent.height : 0; duration: 250; easing.type: Easing.OutCubic }
            }
            property Transition slideOut: Transition {
                NumberAnimation { property: "y"; to: frame.parent ? frame.parent.height : 0; duration: 150 }
            }
            onBodyChanged: {
                if (!body)
                    return
                body.anchors.fill = frame.contentItem
                // The caller hears the result at once; the exit animation
                // runs after it.
                body.closeWith.connect(function (value) {
                    Dialogs.finish(frame.dialogId, value)
                    frame.close()
                })
            }
            onClosed: {
                // Dismissed (or already answered: a second report is ignored).
                Dialogs.finish(dialogId, undefined)
                barrier.destroy()
                destroy()
            }
        }
    }
}
