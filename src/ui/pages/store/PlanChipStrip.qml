import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

// The classic plan store's top bar strip: a chip per plan (the first two and
// "More" when there are more), 42 high, at most 85 % of the window wide,
// centred, scrolling sideways when it does not fit.
Flickable {
    id: strip
    objectName: "planChipStrip"
    required property PlanStorePageState store
    property bool compact: false
    // "More": the sheet of every plan.
    signal moreRequested()
    height: 42
    contentWidth: chipRow.implicitWidth
    contentHeight: height
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    Row {
        id: chipRow
        height: strip.height
        Repeater {
            model: strip.store.chips
            delegate: Rectangle {
                id: chip
                required property int index
                required property string label
                required property bool premium
                required property bool selected
                objectName: "planChip"
                // A premium chip: its fill and border in the PRO accent,
                // its selected label in the deeper orange.
                readonly property color accent: premium ? Theme.proAccent : Theme.accentInk
                height: 42
                width: chipLabel.implicitWidth + (strip.compact ? 40 : 48) + 12
                color: "transparent"
                Rectangle {
                    // 6 of margin on each side.
                    anchors.fill: parent
                    anchors.leftMargin: 6
                    anchors.rightMargin: 6
                    radius: 21
                    color: chip.selected ? Theme.alpha(chip.accent, 0.15) : "transparent"
                    border.width: chip.selected ? 1.2 : 0.8
                    border.color: chip.selected ? chip.accent : Theme.hairline
                }
                Text {
                    id: chipLabel
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: chip.label
                    color: !chip.selected ? Theme.onSurfaceVariant : chip.premium ? Theme.warning : chip.accent
                    font.pixelSize: strip.compact ? Theme.type.bodySmall : Theme.type.bodyMedium
                    font.letterSpacing: 0.3
                    font.weight: chip.selected ? Font.Bold : Font.DemiBold
                }
                MouseArea { anchors.fill: parent; onClicked: strip.store.selectPlan(chip.index) }
            }
        }
        Item { width: 4; height: 1; visible: moreChip.visible }
        Rectangle {
            id: moreChip
            objectName: "moreChip"
            visible: strip.store.showMoreChip
            height: 42
            width: moreRow.implicitWidth + 24
            radius: 21
            color: Theme.subtleFill
            Row {
                id: moreRow
                anchors.centerIn: parent
                spacing: 2
                Text {
                    text: Messages.text("more")
                    color: Theme.onSurfaceVariant
                    font.pixelSize: Theme.type.bodyMedium
                }
                MaterialIcon { name: "expand_more"; size: 18; color: Theme.onSurfaceVariant }
            }
            MouseArea { anchors.fill: parent; onClicked: strip.moreRequested() }
        }
    }
}
