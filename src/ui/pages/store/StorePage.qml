import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The store hub: the plan store, the order history, the usage tutorial, the
// website and the frequently asked questions.
PageScaffold {
    id: page
    objectName: "storePage"
    title: Messages.text("storeTitle")
    pageLabel: "website"

    // Each page it opens has a title of its own.
    function open(document) {
        const url = AccountUi.pageUrl(document)
        if (page.StackView.view)
            page.StackView.view.push(url)
    }

    readonly property var groups: [
        { header: "planPurchase", entries: [
            { key: "planPurchase", sub: "selectSuitablePlan", icon: "store", tone: "primary", page: "pages/store/PlanStorePage.qml" },
            { key: "myOrders", sub: "viewOrderHistory", icon: "receipt", tone: "indigo", page: "pages/store/OrderHistoryPage.qml" }] },
        { header: "moreServices", entries: [
            { key: "usageTutorial", sub: "quickLearnHowToUse", icon: "menu_book", tone: "tutorial", page: "widgets/UsageTutorialPage.qml" },
            { key: "visitWebsite", sub: "visitWebsiteDesc", icon: "public", tone: "website", page: "pages/support/WebsiteAccessPage.qml" },
            { key: "faq", sub: "faqAnswers", icon: "help_outline", tone: "faq", page: "" }] }
    ]

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 32
        clip: true
        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 8
            Repeater {
                model: page.groups
                delegate: ColumnLayout {
                    id: group
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 6
                    Text {
                        textFormat: Text.PlainText
                        Layout.leftMargin: 8
                        Layout.topMargin: 8
                        text: Messages.text(group.modelData.header)
                        color: Theme.alpha(Theme.onSurface, 0.5)
                        font.pixelSize: Theme.type.bodySmall
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        radius: 12
                        color: Theme.surfaceContainerLow
                        implicitHeight: entries.implicitHeight
                        ColumnLayout {
                            id: entries
                            width: parent.width
                            spacing: 0
                            Repeater {
                                model: group.modelData.entries
                                delegate: ItemDelegate {
                                    id: entry
                                    required property var modelData
                                    required property int index
                                    objectName: "storeEntry_" + modelData.key
                                    Layout.fillWidth: true
                                    // 60 high, taller where a long subtitle takes a second line.
                                    implicitHeight: Math.max(60, implicitContentHeight + topPadding + bottomPadding)
                                    readonly property color accent: Theme.tone(modelData.tone, Theme.accentInk)
                                    onClicked: modelData.page.length > 0 ? page.open(modelData.page)
                                                                          : faqSheet.open()
                                    contentItem: RowLayout {
                                        spacing: 12
                                        Rectangle {
                                            width: 34
                                            height: 34
                                            radius: 8
                                            color: Theme.alpha(entry.accent, 0.12)
                                            MaterialIcon { anchors.centerIn: parent; name: entry.modelData.icon; size: 19; color: entry.accent }
                                        }
                                        ColumnLayout {
                                            Layout.fillWidth: true
                                            spacing: 2
                                            Text {
                                                textFormat: Text.PlainText
                                                Layout.fillWidth: true
                                                elide: Text.ElideRight
                                                text: Messages.text(entry.modelData.key)
                                                color: Theme.onSurface
                                                font.pixelSize: Theme.type.bodyLarge
                                            }
                                            Text {
                                                textFormat: Text.PlainText
                                                Layout.fillWidth: true
                                                wrapMode: Text.Wrap
                                                maximumLineCount: 2
                                                elide: Text.ElideRight
                                                text: Messages.text(entry.modelData.sub)
                                                color: Theme.mutedText
                                                font.pixelSize: Theme.type.bodySmall
                                            }
                                        }
                                        MaterialIcon { name: "chevron_right"; color: Theme.muted }
                                    }
                                    Rectangle {
                                        visible: entry.index < group.modelData.entries.length - 1
                                        anchors.bottom: parent.bottom
                                        anchors.left: parent.left
                                        anchors.right: parent.right
                                        anchors.leftMargin: 62
                                        height: 0.5
                                        color: Theme.hairline
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Popup {
        id: faqSheet
        objectName: "faqSheet"
        parent: Overlay.overlay
        modal: true
        // Takes the keyboard when it opens, so Esc reaches it and closes it.
        focus: true
        width: parent ? parent.width : 400
        height: parent ? parent.height * 0.7 : 400
        y: parent ? parent.height - height : 0
        padding: 0
        Overlay.modal: Scrim {}
        background: Rectangle { color: Theme.surfaceContainerHigh; radius: 20 }
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 16
            spacing: 10
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                width: 36
                height: 4
                radius: 2
                color: Theme.alpha(Theme.muted, 0.3)
            }
            Text {
                text: Messages.text("faq")
                color: Theme.onSurface
                font.pixelSize: Theme.type.titleLarge
                font.weight: Font.DemiBold
            }
            ListView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                spacing: 10
                model: 5
                delegate: Rectangle {
                    required property int index
                    width: ListView.view.width
                    radius: 12
                    color: Theme.surfaceContainer
                    implicitHeight: qa.implicitHeight + 24
                    ColumnLayout {
                        id: qa
                        x: 12
                        y: 12
                        width: parent.width - 24
                        spacing: 6
                        Text {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: Messages.text("faqQuestion" + (index + 1))
                            color: Theme.accentInk
                            font.pixelSize: Theme.type.bodyLarge
                            font.weight: Font.DemiBold
                        }
                        Text {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: Messages.text("faqAnswer" + (index + 1))
                            color: Theme.onSurfaceVariant
                            font.pixelSize: Theme.type.bodyMedium
                        }
                    }
                }
            }
        }
    }
}
