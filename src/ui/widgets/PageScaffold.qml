import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The frame of every full page: a 56 px app bar (title and actions, or the
// search field in search mode), the removable keyword chips above the body,
// an optional floating button, and a loading line along the bar's bottom in
// the mobile view. `pageLabel` ties the search mode's back guard to the page,
// so only the page on screen holds back a back request or a close. A page
// pushed over another one has a back arrow before its title; a page that is
// always left by its arrow says `backVisible`, and one that leaves in its
// own way (closing with a result) `handlesBack`, hearing `backTapped`.
Page {
    id: scaffold
    property string pageLabel
    property bool searchable: false
    property list<Item> actions
    property Component appBar: null
    property Component floatingButton: null
    property color backgroundColor: Theme.surface
    property bool showLoading: false
    // A page pushed over another one on its navigator shows a back arrow
    // before its title; the first page of a navigator has none.
    readonly property bool pushed: StackView.view !== null && StackView.index > 0
    property bool backVisible: pushed
    property bool handlesBack: false
    readonly property alias scaffoldState: scaffoldState
    default property alias body: content.data
    signal search(string text)
    signal keywordsUpdated(var keywords)
    signal backTapped()

    function addKeyword(keyword) { scaffoldState.addKeyword(keyword) }

    background: Rectangle {
        color: scaffold.backgroundColor
    }

    PageScaffoldState {
        id: scaffoldState
        page: scaffold.pageLabel
        searchable: scaffold.searchable
        onSearch: function (text) { scaffold.search(text) }
        // Told after the row was rebuilt.
        onKeywordsChanged: Qt.callLater(function () { scaffold.keywordsUpdated(scaffoldState.keywords) })
    }

    header: Item {
        implicitHeight: 56
        Loader {
            anchors.fill: parent
            active: scaffold.appBar !== null
            sourceComponent: scaffold.appBar
        }
        Rectangle {
            objectName: "appBar"
            visible: scaffold.appBar === null
            anchors.fill: parent
            color: scaffoldState.inSearchMode ? (Theme.dark ? "#FF212121" : "#FFFFFFFF") : Theme.surface

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: scaffoldState.inSearchMode ? 4 : 16
                spacing: 4
                ToolButton {
                    objectName: "searchBack"
                    visible: scaffoldState.inSearchMode
                    contentItem: MaterialIcon { name: "arrow_back"; color: Theme.muted }
                    onClicked: scaffoldState.exitSearch()
                }
                ToolButton {
                    objectName: "pageBack"
                    visible: scaffold.backVisible && !scaffoldState.inSearchMode
                    Layout.leftMargin: -8
                    contentItem: MaterialIcon { name: "arrow_back"; color: Theme.onSurface }
                    onClicked: {
                        if (scaffold.handlesBack)
                            scaffold.backTapped()
                        else if (scaffold.StackView.view && scaffold.StackView.view.depth > 1)
                            scaffold.StackView.view.pop()
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "pageTitle"
                    visible: !scaffoldState.inSearchMode
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    topPadding: 6
                    bottomPadding: 6
                    verticalAlignment: Text.AlignVCenter
                    text: scaffold.title
                    color: Theme.onSurface
                    font.pixelSize: Theme.type.headlineMedium
                    // A narrow window shrinks the title, then gives it a
                    // second line, before it cuts it.
                    fontSizeMode: Text.Fit
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    minimumPixelSize: Theme.type.titleMedium
                    elide: Text.ElideRight
                }
                TextField {
                    id: searchField
                    objectName: "searchField"
                    visible: scaffoldState.inSearchMode
                    Layout.fillWidth: true
                    placeholderText: Messages.text("search")
                    font.pixelSize: Theme.type.headlineMedium
                    background: null
                    text: scaffoldState.searchText
                    onTextEdited: scaffoldState.searchText = text
                    onVisibleChanged: if (visible) forceActiveFocus()
                }
                ToolButton {
                    objectName: "searchButton"
                    visible: scaffold.searchable && !scaffoldState.inSearchMode
                    contentItem: MaterialIcon { name: "search"; color: Theme.onSurfaceVariant }
                    onClicked: scaffoldState.enterSearch()
                }
                Row {
                    visible: !scaffoldState.inSearchMode
                    spacing: 4
                    data: scaffold.actions
                }
                ToolButton {
                    objectName: "searchClose"
                    visible: scaffoldState.inSearchMode
                    contentItem: MaterialIcon { name: "close"; color: Theme.muted }
                    onClicked: scaffoldState.onCloseSearch()
                }
                Item { implicitWidth: 8; implicitHeight: 1 }
            }
        }
        ProgressBar {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            visible: scaffold.showLoading
            indeterminate: true
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Flow {
            objectName: "keywords"
            visible: scaffoldState.keywords.length > 0
            Layout.fillWidth: true
            Layout.margins: visible ? 16 : 0
            spacing: 8
            Repeater {
                model: scaffoldState.keywords
                delegate: CommonChip {
                    required property string modelData
                    label: modelData
                    deletable: true
                    onDeleteRequested: scaffoldState.removeKeyword(modelData)
                }
            }
        }
        Item {
            id: content
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }

    // The page's own floating button sits at the right edge above the
    // support button's first place (which floats over the pages' bottom
    // right corner), so neither covers the other.
    Loader {
        objectName: "pageFloatingButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 16
        anchors.bottomMargin: Theme.serviceButtonStrip
        active: scaffold.floatingButton !== null
        sourceComponent: scaffold.floatingButton
    }
}
