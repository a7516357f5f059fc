import QtQuick
import QtQuick.Controls
import Kerravo.Ui

// Shows every dialog `Dialogs` is asked for on the window's root layer, over
// a dimmed page (black at 38 %); a tap on the dimming or Esc dismisses it,
// which reports an undefined result. A dialog that declares
// `dismissable: false` closes only through its own actions, and one that
// declares `barrierColor` dims the page with that colour. Opening fades and scales in over 150 ms,
// closing over 75 ms.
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
            anchors.centerIn: parent
            modal: true
            dim: true
            padding: 0
            closePolicy: body && body.dismissable === false ? Popup.NoAutoClose
                                                            : Popup.CloseOnEscape | Popup.CloseOnPressOutside
            background: null
            contentWidth: body ? body.implicitWidth : 0
            contentHeight: body ? body.implicitHeight : 0
            Overlay.modal: Scrim {
                objectName: "dialogBarrier"
                color: frame.body && frame.body.barrierColor !== undefined ? frame.body.barrierColor : Theme.alpha(Theme.scrim, level)
                Accessible.name: "Dismiss"
            }
            enter: Transition {
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150; easing.type: Easing.OutCubic }
                NumberAnimation { property: "scale"; from: 0.9; to: 1; duration: 150; easing.type: Easing.OutCubic }
            }
            exit: Transition {
                NumberAnimation { property: "opacity"; to: 0; duration: 75 }
                NumberAnimation { property: "scale"; to: 0.9; duration: 75 }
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
                destroy()
            }
        }
    }
}
