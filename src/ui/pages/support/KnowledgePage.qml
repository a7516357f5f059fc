import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The knowledge base: a search field over every article, and the categories
// as groups of article titles (the first one open); an article opens on its
// own page.
PageScaffold {
    id: page
    objectName: "knowledgePage"
    pageLabel: "knowledge"
    title: Messages.text("knowledgeBase")

    KnowledgePageState { id: vm }

    function openArticle(article) {
        const view = page.StackView.view
        if (view)
            view.push(Qt.resolvedUrl("KnowledgeArticlePage.qml"), { article: article })
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: search.implicitHeight + 24
            color: Theme.surfaceContainerLow
            TextField {
                id: search
                objectName: "knowledgeSearch"
                anchors.fill: parent
                anchors.margins: 12
                placeholderText: Messages.text("knowledgeSearchHint")
                leftPadding: 40
                rightPadding: vm.isSearching ? 40 : 12
                onTextChanged: vm.searchChanged(text)
                MaterialIcon {
                    anchors.left: parent.left
                    anchors.leftMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    name: "search"
                    size: 20
                }
                ToolButton {
                    objectName: "knowledgeClear"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: vm.isSearching
                    contentItem: MaterialIcon { name: "clear"; size: 20 }
                    onClicked: search.text = ""
                }
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            SupportStateView {
                anchors.fill: parent
                loading: vm.loading
                failed: vm.hasError
                errorText: Messages.follow(vm.errorText)
                emptyIcon: vm.isSearching ? "search" : "menu_book"
                emptyTitle: vm.isSearching ? (vm.searchResults.count === 0 ? Messages.text("knowledgeNoResults") : "")
                                           : (vm.categories.count === 0 ? Messages.text("knowledgeEmpty") : "")
                onRetry: vm.loadCategories()
            }

            ListView {
                id: results
                objectName: "knowledgeResults"
                anchors.fill: parent
                anchors.margins: 16
                visible: !vm.loading && !vm.hasError && vm.isSearching && vm.searchResults.count > 0
                spacing: 8
                clip: true
                model: vm.searchResults
                delegate: ArticleCard {
                    id: result
                    required article
                    width: results.width
                    onOpened: page.openArticle(result.article)
                }
            }

            ListView {
                id: groups
                objectName: "knowledgeCategories"
                anchors.fill: parent
                anchors.margins: 16
                visible: !vm.loading && !vm.hasError && !vm.isSearching && vm.categories.count > 0
                spacing: 12
                clip: true
                model: vm.categories
                delegate: ColumnLayout {
                    id: group
                    required property string name
                    required property bool grouped
                    required property string countText
                    // Opened for the first category; a tap toggles it.
                    required property bool expanded
                    required property var articles
                    width: groups.width
                    spacing: 8
                    Rectangle {
                        Layout.fillWidth: true
                        visible: group.grouped
                        implicitHeight: groupColumn.implicitHeight
                        radius: 16
                        color: Theme.surfaceContainerLow
                        border.color: Theme.outlineVariant
                        clip: true
                        ColumnLayout {
                            id: groupColumn
                            width: parent.width
                            spacing: 0
                            ItemDelegate {
                                objectName: "categoryHead"
                                Layout.fillWidth: true
                                onClicked: group.expanded = !group.expanded
                                contentItem: RowLayout {
                                    spacing: 12
                                    Rectangle {
                                        width: 40
                                        height: 40
                                        radius: 10
                                        color: Theme.alpha(Theme.primary, 0.12)
                                        MaterialIcon { anchors.centerIn: parent; name: "folder"; color: Theme.accentInk }
                                    }
                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: 2
                                        Text { Layout.fillWidth: true; text: group.name; textFormat: Text.PlainText; elide: Text.ElideRight; color: Theme.onSurface; font.pixelSize: Theme.type.titleMedium; font.bold: true }
                                        Text { textFormat: Text.PlainText; text: group.countText; color: Theme.onSurfaceVariant; font.pixelSize: Theme.type.bodySmall }
                                    }
                                    MaterialIcon { name: "expand_more"; rotation: group.expanded ? 180 : 0 }
                                }
                            }
                            Repeater {
                                model: group.expanded ? group.articles : []
                                delegate: ItemDelegate {
                                    required property var modelData
                                    objectName: "articleTile"
                                    Layout.fillWidth: true
                                    onClicked: page.openArticle(modelData)
                                    contentItem: RowLayout {
                                        spacing: 12
                                        MaterialIcon { name: "article"; size: 20; color: Theme.accentInk }
                                        Text { Layout.fillWidth: true; text: modelData.title; textFormat: Text.PlainText; elide: Text.ElideRight; color: Theme.onSurface; font.pixelSize: Theme.type.bodyLarge }
                                        MaterialIcon { name: "chevron_right"; size: 20 }
                                    }
                                }
                            }
                        }
                    }
                    Repeater {
                        model: group.grouped ? [] : group.articles
                        delegate: ArticleCard {
                            required property var modelData
                            Layout.fillWidth: true
                            article: modelData
                            onOpened: page.openArticle(modelData)
                        }
                    }
                }
            }
        }
    }
}
