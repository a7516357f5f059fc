import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// One article: the title with its category and date, and the body as
// formatted text at the reader's text size; copy and share in the menu.
PageScaffold {
    id: page
    objectName: "knowledgeArticlePage"
    pageLabel: "knowledgeArticle"
    title: Messages.text("knowledgeArticle")
    property var article: ({})

    KnowledgeArticlePageState {
        id: vm
        article: page.article
    }
    // The body is cleaned off the window's thread in the theme's colours,
    // and drawn when it is ready.
    readonly property bool bodyStyled: vm.styleBody(Theme.accentInk, Theme.dark)

    actions: [
        ToolButton {
            objectName: "fontSmaller"
            contentItem: MaterialIcon { name: "zoom_out" }
            ToolTip.visible: hovered
            ToolTip.text: Messages.text("knowledgeFontSmaller")
            onClicked: vm.changeFontSize(-1)
        },
        ToolButton {
            objectName: "fontLarger"
            contentItem: MaterialIcon { name: "zoom_in" }
            ToolTip.visible: hovered
            ToolTip.text: Messages.text("knowledgeFontLarger")
            onClicked: vm.changeFontSize(1)
        },
        ToolButton {
            objectName: "articleMenu"
            contentItem: MaterialIcon { name: "more_vert" }
            onClicked: menu.open()
            Popup {
                id: menu
                y: parent.height
                x: parent.width - width
                padding: 0
                background: null
                contentItem: CommonPopupMenu {
                    items: [
                        { label: Messages.text("knowledgeCopy"), icon: "content_copy", action: function () { vm.menuSelected("copy") } },
                        { label: Messages.text("share"), icon: "share", action: function () { vm.menuSelected("share") } }
                    ]
                    onCloseRequested: menu.close()
                }
            }
        }
    ]

    BusyIndicator {
        anchors.centerIn: parent
        visible: vm.loading
        running: visible
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        visible: !vm.loading
        clip: true
        contentWidth: width
        contentHeight: cards.implicitHeight + 32
        ScrollBar.vertical: ScrollBar {}
        ColumnLayout {
            id: cards
            x: 16
            y: 16
            width: Math.min(scroller.width - 32, 860)
            spacing: 16
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: head.implicitHeight + 40
                radius: 16
                color: Theme.surfaceContainerLow
                border.color: Theme.outlineVariant
                ColumnLayout {
                    id: head
                    x: 20
                    y: 20
                    width: parent.width - 40
                    spacing: 10
                    Text {
                        objectName: "articleTitle"
                        Layout.fillWidth: true
                        text: vm.article.title || ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.onSurface
                        font.pixelSize: vm.titleSize * Theme.textScale
                        font.bold: true
                        lineHeight: 1.4
                    }
                    Rectangle {
                        visible: !!vm.article.hasCategory
                        implicitWidth: categoryText.implicitWidth + 16
                        implicitHeight: categoryText.implicitHeight + 6
                        radius: 8
                        color: Theme.alpha(Theme.primary, 0.1)
                        Text { id: categoryText; anchors.centerIn: parent; text: vm.article.category || ""; textFormat: Text.PlainText; color: Theme.accentInk; font.pixelSize: Theme.type.bodySmall }
                    }
                    RowLayout {
                        visible: Messages.follow(vm.updatedText).length > 0
                        spacing: 4
                        MaterialIcon { name: "schedule"; size: 14 }
                        Text { textFormat: Text.PlainText; text: Messages.follow(vm.updatedText); color: Theme.onSurfaceVariant; font.pixelSize: Theme.type.bodySmall }
                    }
                }
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: content.implicitHeight + 40
                radius: 16
                color: Theme.surfaceContainerLow
                border.color: Theme.outlineVariant
                ColumnLayout {
                    id: content
                    x: 20
                    y: 20
                    width: parent.width - 40
                    ColumnLayout {
                        Layout.fillWidth: true
                        visible: !vm.hasBody
                        MaterialIcon { Layout.alignment: Qt.AlignHCenter; name: "article"; size: 40 }
                        Text { Layout.alignment: Qt.AlignHCenter; text: Messages.text("knowledgeNoContent"); color: Theme.onSurfaceVariant }
                    }
                    Text {
                        objectName: "articleBody"
                        Layout.fillWidth: true
                        visible: vm.hasBody
                        text: vm.hasBody ? vm.bodyHtml : ""
                        textFormat: Text.RichText
                        wrapMode: Text.Wrap
                        color: Theme.onSurface
                        font.pixelSize: vm.fontSize * Theme.textScale
                        lineHeight: 1.6
                        onLinkActivated: link => vm.openLink(link)
                        HoverHandler { cursorShape: parent.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor }
                    }
                }
            }
        }
    }
}
