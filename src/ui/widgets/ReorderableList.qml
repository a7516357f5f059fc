import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

// The rows of the editors as cards: a long press lifts a row (drawn up to
// 2 % larger) and dragging it reports where it was dropped as the list
// reports it, the new index counted before the move.
ListView {
    id: list
    property var rows: []
    property Component rowDelegate: null
    signal moveRequested(int from, int to)

    clip: true
    spacing: 0
    model: rows
    footer: Item { width: 1; height: 80 }


    delegate: Item {
        id: slot
        required property var modelData
        required property int index
        width: list.width
        height: card.height + 16
        z: lift.active ? 2 : 1

        CommonCard {
            id: card
            objectName: "editorRowCard"
            x: 16
            y: 8 + (lift.active ? lift.translation.y : 0)
            width: slot.width - 32
            height: tile.item ? tile.item.implicitHeight : 56
            radius: 12
            scale: lift.active ? 1.02 : 1.0
            Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.InOutCubic } }
            // Sized by its tile, not by the card's body: a body laid out
            // around a loader that fills it has no height of its own, and
            // the tile would be centred on the card's top edge.
            Loader {
                id: tile
                width: card.width
                height: item ? item.implicitHeight : 56
                sourceComponent: list.rowDelegate
                onLoaded: {
                    item.row = Qt.binding(function () { return slot.modelData })
                    item.rowIndex = Qt.binding(function () { return slot.index })
                }
            }
        }

        DragHandler {
            id: lift
            target: null
            xAxis.enabled: false
            // Only after a long press, so taps and scrolls stay what they are.
            dragThreshold: 8
            enabled: pressHold.held
            onActiveChanged: {
                if (active)
                    return
                const steps = Math.round(translation.y / slot.height)
                const to = slot.index + steps
                pressHold.held = false
                if (steps !== 0)
                    list.moveRequested(slot.index, Math.max(0, Math.min(list.count, steps > 0 ? to + 1 : to)))
            }
        }
        TapHandler {
            id: pressHold
            property bool held: false
            longPressThreshold: 0.5
            onLongPressed: held = true
            onCanceled: if (!lift.active) held = false
        }
    }
}
