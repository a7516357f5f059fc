import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Shapes
import Kerravo.Ui
import Kerravo.Style

// The plan store's modern look: a card per plan with its period chips,
// features and Buy.
ListView {
    id: modern
    objectName: "planStoreModern"
    required property PlanStorePageState store
    spacing: 16
    clip: true
    model: modern.store.cards
    header: ColumnLayout {
        width: modern.width
        spacing: 4
        Text {
            text: Messages.text("selectPlanTitle")
            color: Theme.onSurface
            font.pixelSize: Theme.type.headlineSmall
            font.weight: Font.Bold
        }
        Text {
            text: Messages.text("selectSuitablePlan")
            color: Theme.mutedText
            font.pixelSize: Theme.type.bodyMedium
        }
        Item { implicitHeight: 12 }
    }
    delegate: Rectangle {
        id: planCard
        required property int index
        required property string name
        required property bool selected
        required property string price
        required property string suffix
        required property var chips
        required property var features
        required property string saving
        required property bool buyable
        objectName: "modernCard"
        width: modern.width
        implicitHeight: cardColumn.implicitHeight + 40
        radius: 20
        // Selected: the fill is the diagonal gradient under the card.
        color: planCard.selected ? "transparent" : Theme.surfaceContainerLow
        border.width: planCard.selected ? 2 : 1
        border.color: planCard.selected ? Theme.primary : Theme.hairline
        Behavior on color { ColorAnimation { duration: 300 } }
        SoftShadow {
            objectName: "modernCardShadow"
            z: -2
            anchors.fill: parent
            radius: planCard.radius
            color: planCard.selected ? Theme.alpha(Theme.primary, 0.2) : Theme.alpha(Theme.shadow, 0.03)
            blur: planCard.selected ? 20 : 10
            offsetY: planCard.selected ? 8 : 4
        }
        // The page's surface under the translucent gradient, so the shadow
        // shows around the card and not through it.
        Rectangle {
            z: -1
            anchors.fill: parent
            radius: planCard.radius
            color: Theme.surface
            opacity: planCard.selected ? 1 : 0
        }
        // Top left to bottom right: the primary at 10 % into its faded
        // shade at 5 %, on the card's rounded outline.
        Shape {
            objectName: "modernCardGradient"
            z: -1
            anchors.fill: parent
            opacity: planCard.selected ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 300 } }
            ShapePath {
                strokeWidth: -1
                fillGradient: LinearGradient {
                    x1: 0
                    y1: 0
                    x2: planCard.width
                    y2: planCard.height
                    GradientStop { position: 0; color: Theme.alpha(Theme.primary, 0.1) }
                    GradientStop { position: 1; color: Theme.alpha(Theme.primary, 0.05) }
                }
                PathSvg {
                    readonly property real w: planCard.width
                    readonly property real h: planCard.height
                    readonly property real r: Math.min(planCard.radius, w / 2, h / 2)
                    path: "M %1 0 H %2 A %3 %3 0 0 1 %4 %1 V %5 A %3 %3 0 0 1 %2 %6 H %1 A %3 %3 0 0 1 0 %5 V %1 A %3 %3 0 0 1 %1 0 Z"
                          .arg(r).arg(w - r).arg(r).arg(w).arg(h - r).arg(h)
                }
            }
        }
        MouseArea { anchors.fill: parent; onClicked: modern.store.selectPlanModern(planCard.index) }
        ColumnLayout {
            id: cardColumn
            x: 20
            y: 20
            width: parent.width - 40
            spacing: 10
            RowLayout {
                Text {
                    Layout.fillWidth: true
                    text: planCard.name
                    textFormat: Text.PlainText
                    color: Theme.onSurface
                    font.pixelSize: Theme.type.titleLarge
                    font.weight: Font.Bold
                    elide: Text.ElideRight
                }
                Rectangle {
                    objectName: "stockBadge"
                    visible: planCard.selected
                    radius: 6
                    // The layout gives the badge its whole text; the plan's
                    // name gives way and elides.
                    // Eight pixels each side: a bold Cyrillic label measured
                    // a little short touched the edge with six.
                    Layout.preferredWidth: Math.ceil(stock.implicitWidth) + 16
                    Layout.minimumWidth: Math.ceil(stock.implicitWidth) + 16
                    Layout.preferredHeight: 20
                    color: Theme.primary
                    Text {
                        id: stock
                        anchors.centerIn: parent
                        textFormat: Text.PlainText
                        text: Messages.text("stockAvailable")
                        color: Theme.onPrimary
                        font.pixelSize: Theme.type.labelSmall
                        font.weight: Font.Bold
                    }
                }
            }
            Row {
                spacing: 2
                Text {
                    textFormat: Text.PlainText
                    objectName: "modernPrice"
                    text: planCard.price
                    color: Theme.accentInk
                    font.pixelSize: Theme.type.headlineLarge
                    font.weight: Font.Bold
                }
                Text {
                    textFormat: Text.PlainText
                    anchors.baseline: parent.children[0].baseline
                    text: planCard.suffix
                    color: Theme.onSurfaceVariant
                    font.pixelSize: Theme.type.bodyMedium
                }
            }
            Flow {
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    model: planCard.chips
                    delegate: Rectangle {
                        id: periodChip
                        required property var modelData
                        objectName: "periodChip"
                        radius: 16
                        height: 32
                        width: periodRow.implicitWidth + 20
                        color: modelData.highlighted ? Theme.primary : Theme.alpha(Theme.primary, Theme.dark ? 0.15 : 0.1)
                        Row {
                            id: periodRow
                            anchors.centerIn: parent
                            spacing: 4
                            // Every chip carries the mark, white on the chosen one.
                            MaterialIcon { name: "check"; size: 16; color: periodChip.modelData.highlighted ? Theme.onPrimary : Theme.accentInk }
                            Text {
                                textFormat: Text.PlainText
                                text: periodChip.modelData.label
                                color: periodChip.modelData.highlighted ? Theme.onPrimary : Theme.accentInk
                                font.pixelSize: Theme.type.bodySmall
                            }
                        }
                        MouseArea { anchors.fill: parent; onClicked: modern.store.tapPeriodChip(planCard.index, periodChip.modelData.key) }
                    }
                }
            }
            Rectangle {
                visible: planCard.saving.length > 0
                Layout.fillWidth: true
                radius: 8
                implicitHeight: 32
                color: Theme.alpha(Theme.primary, 0.1)
                Text {
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    x: 10
                    text: planCard.saving
                    color: Theme.accentInk
                    font.pixelSize: Theme.type.bodySmall
                    font.weight: Font.DemiBold
                }
            }
            Repeater {
                model: planCard.features
                delegate: RowLayout {
                    id: feature
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 8
                    Rectangle {
                        width: 20
                        height: 20
                        radius: 10
                        color: Theme.alpha(feature.modelData.support ? Theme.primary : Theme.muted, 0.15)
                        MaterialIcon {
                            anchors.centerIn: parent
                            name: feature.modelData.support ? "check" : "close"
                            size: 14
                            color: feature.modelData.support ? Theme.accentInk : Theme.muted
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: feature.modelData.text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: feature.modelData.support ? Theme.onSurface : Theme.mutedText
                        font.pixelSize: Theme.type.bodyMedium
                    }
                }
            }
            Button {
                objectName: "buyButton"
                Layout.fillWidth: true
                Layout.preferredHeight: 44
                highlighted: true
                enabled: planCard.buyable
                text: Messages.text("buyButton")
                onClicked: modern.store.buyCard(planCard.index)
            }
        }
    }
}
