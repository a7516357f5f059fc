import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The plan store's classic look under the page's bar of plan chips
// (PlanChipStrip): price cards, privileges, the agreement and Subscribe.
Flickable {
    id: classic
    objectName: "planStoreClassic"
    required property PlanStorePageState store
    property bool compact: false
    // The fade-in of a plan just shown.
    function replay() { fade.restart() }
    contentHeight: classicColumn.implicitHeight + 32
    clip: true
    onDragEnded: if (contentY < -60) classic.store.reload()
    opacity: fadeValue
    property real fadeValue: 1
    NumberAnimation on fadeValue { id: fade; from: 0; to: 1; duration: 300; easing.type: Easing.InOutCubic }

    ColumnLayout {
        id: classicColumn
        x: 16
        y: 8
        width: classic.width - 32
        spacing: classic.compact ? 10 : 14

        Text {
            objectName: "planTitle"
            Layout.fillWidth: true
            text: classic.store.planTitle
            textFormat: Text.PlainText
            color: Theme.onSurface
            font.pixelSize: classic.compact ? Theme.type.titleLarge : Theme.type.headlineSmall
            font.weight: Font.Bold
            elide: Text.ElideRight
        }
        Text {
            text: Messages.text("enjoyPremiumMemberService")
            color: Theme.mutedText
            font.pixelSize: Theme.type.bodyMedium
        }
        Text {
            text: Messages.text("selectPlanTitle")
            color: Theme.onSurface
            font.pixelSize: Theme.type.titleMedium
            font.weight: Font.DemiBold
        }
        Rectangle {
            objectName: "noPrice"
            visible: classic.store.priceCards.count === 0
            Layout.fillWidth: true
            height: 80
            radius: 12
            color: Theme.subtleFill
            Text {
                anchors.centerIn: parent
                text: Messages.text("noAvailablePrice")
                color: Theme.mutedText
                font.pixelSize: Theme.type.bodyMedium
            }
        }
        ListView {
            id: priceStrip
            objectName: "priceStrip"
            visible: count > 0
            Layout.fillWidth: true
            Layout.preferredHeight: classic.compact ? 120 : 136
            orientation: ListView.Horizontal
            spacing: 10
            clip: true
            model: classic.store.priceCards
            delegate: Rectangle {
                id: card
                required property int index
                required property string label
                required property string price
                required property string line
                required property bool newUser
                required property bool recommended
                required property string badge
                required property bool selected
                objectName: "priceCard"
                width: classic.compact ? 116 : 132
                height: priceStrip.height - 4
                radius: 14
                color: Theme.surfaceContainerLow
                border.width: card.selected ? 2.5 : (card.recommended ? 1.5 : 1)
                border.color: card.selected ? (classic.store.proPlan ? Theme.warning : Theme.primary)
                              : card.recommended ? Theme.primary : Theme.hairline
                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 10
                    anchors.topMargin: 26
                    spacing: 4
                    Text {
                        textFormat: Text.PlainText
                        text: card.label
                        color: Theme.onSurfaceVariant
                        font.pixelSize: Theme.type.bodyMedium
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: card.price
                        color: card.selected ? Theme.accentInk : Theme.onSurface
                        font.pixelSize: classic.compact ? Theme.type.titleLarge : Theme.type.headlineSmall
                        font.weight: Font.Bold
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: card.line
                        color: Theme.accentInk
                        font.pixelSize: Theme.type.bodySmall
                        elide: Text.ElideRight
                    }
                    Item { Layout.fillHeight: true }
                }
                Rectangle {
                    visible: card.badge.length > 0
                    x: 0
                    y: 0
                    radius: 8
                    width: badge.implicitWidth + 12
                    height: 20
                    color: card.newUser ? Theme.primary : Theme.tone("recommended", Theme.warning)
                    Text {
                        id: badge
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: card.badge
                        color: card.newUser ? Theme.onPrimary : Theme.onAccent
                        font.pixelSize: Theme.type.labelSmall
                        font.weight: Font.Bold
                    }
                }
                MouseArea { anchors.fill: parent; onClicked: classic.store.selectPrice(card.index) }
            }
        }
        Text {
            textFormat: Text.PlainText
            objectName: "renewalLine"
            text: Messages.follow(classic.store.renewalLine)
            color: Theme.mutedText
            font.pixelSize: Theme.type.bodySmall
        }
        Text {
            text: Messages.text("planPrivileges")
            color: Theme.onSurface
            font.pixelSize: Theme.type.titleMedium
            font.weight: Font.DemiBold
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: classic.store.privileges
                delegate: Rectangle {
                    id: tile
                    required property string icon
                    required property string title
                    required property string subtitle
                    required property string tone
                    readonly property color accent: Theme.tone(tone, Theme.primary)
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: tileColumn.implicitHeight + 20
                    radius: 12
                    color: Theme.alpha(accent, 0.08)
                    ColumnLayout {
                        id: tileColumn
                        x: 10
                        y: 10
                        width: parent.width - 20
                        spacing: 4
                        Rectangle {
                            width: 30
                            height: 30
                            radius: 8
                            color: tile.accent
                            MaterialIcon { anchors.centerIn: parent; name: tile.icon; size: 18; color: Theme.onColour(tile.accent) }
                        }
                        Text {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: tile.title
                            color: Theme.onSurface
                            font.pixelSize: Theme.type.bodyMedium
                            font.weight: Font.DemiBold
                            elide: Text.ElideRight
                        }
                        Text {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: tile.subtitle
                            color: Theme.mutedText
                            font.pixelSize: Theme.type.bodySmall
                            elide: Text.ElideRight
                        }
                    }
                }
            }
        }
        RowLayout {
            spacing: 4
            CheckBox {
                objectName: "agreeTerms"
                checked: classic.store.agreedToTerms
                Material.accent: classic.store.proPlan ? Theme.proAccent : Theme.primary
                onToggled: classic.store.agreedToTerms = checked
            }
            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: Messages.text("agreeToPlanTerms")
                color: Theme.mutedText
                font.pixelSize: Theme.type.bodySmall
                MouseArea { anchors.fill: parent; onClicked: classic.store.agreedToTerms = !classic.store.agreedToTerms }
            }
        }
        Button {
            id: subscribeButton
            objectName: "subscribeButton"
            Layout.fillWidth: true
            Layout.preferredHeight: 50
            enabled: classic.store.canSubscribe
            // A pill with a left-to-right gradient: the PRO accent's two
            // oranges under a black label, else the primary colour fading out
            // under a white one.
            readonly property bool pro: classic.store.proPlan
            readonly property color labelColor: pro ? Theme.onProAccent : Theme.onColour(Theme.primary)
            text: Messages.follow(classic.store.subscribeText)
            font.pixelSize: Theme.type.titleMedium
            font.weight: Font.Bold
            contentItem: Text {
                textFormat: Text.PlainText
                text: subscribeButton.text
                font: subscribeButton.font
                color: subscribeButton.labelColor
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
            background: Rectangle {
                objectName: "subscribeBackground"
                radius: height / 2
                opacity: subscribeButton.enabled ? (subscribeButton.down ? 0.85 : 1) : 0.5
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: subscribeButton.pro ? Theme.proAccent : Theme.primary }
                    GradientStop {
                        position: 1
                        color: subscribeButton.pro ? Theme.proAccentDeep : Theme.alpha(Theme.primary, 0.7)
                    }
                }
            }
            onClicked: classic.store.subscribe()
        }
    }
}
