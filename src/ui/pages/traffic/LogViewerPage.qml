import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kerravo.Ui

// The diagnostic log: the logger's report and entries as one monospaced,
// selectable text, a search filter, counts, and copy, share and clear.
Page {
    id: page
    objectName: "logViewerPage"
    readonly property bool dark: Theme.dark

    background: Rectangle { color: Theme.surface }

    LogViewerPageState {
        id: vm
        onSnack: (text, colour) => snackBar.show(text, colour)
    }
    Component.onCompleted: vm.setUp()
    Component.onDestruction: vm.dispose()

    header: ToolBar {
        Material.background: Theme.surface
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            spacing: 4
            ToolButton {
                visible: page.StackView.view !== null && page.StackView.view.depth > 1
                contentItem: MaterialIcon { name: "arrow_back" }
                onClicked: page.StackView.view.pop()
            }
            Text {
                Layout.fillWidth: true
                text: Messages.localeName, Messages.message("logViewer")
                color: Theme.onSurface
                font.pixelSize: 22
                elide: Text.ElideRight
            }
            Repeater {
                model: [
                    { icon: "refresh", tip: "refresh", act: function () { vm.loadLogs() } },
                    { icon: "content_copy", tip: "logCopyToClipboard", act: function () { vm.copyShown() } },
                    { icon: "share", tip: "logShareFile", act: function () { shareMenu.open() } },
                    { icon: "delete_sweep", tip: "logClearTitle", act: function () { vm.clearAllLogs() } }
                ]
                delegate: ToolButton {
                    required property var modelData
                    objectName: "viewer_" + modelData.icon
                    contentItem: MaterialIcon { name: modelData.icon }
                    ToolTip.visible: hovered
                    ToolTip.text: Messages.localeName, Messages.message(modelData.tip)
                    onClicked: modelData.act()
                }
            }
            Item { implicitWidth: 8; implicitHeight: 1 }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: filterRow.implicitHeight + 16
            color: page.dark ? "#FF212121" : "#FFF5F5F5"
            RowLayout {
                id: filterRow
                anchors.fill: parent
                anchors.margins: 8
                spacing: 8
                TextField {
                    id: searchField
                    objectName: "viewerSearch"
                    Layout.fillWidth: true
                    placeholderText: Messages.localeName, Messages.message("logSearchHint")
                    leftPadding: 40
                    onTextChanged: vm.search(text)
                    MaterialIcon {
                        anchors.left: parent.left
                        anchors.leftMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        name: "search"
                        size: 20
                    }
                }
                ComboBox {
                    id: levelBox
                    objectName: "viewerLevel"
                    readonly property var levels: ["debug", "info", "warning", "error"]
                    readonly property var colours: ["#FF9E9E9E", "#FF2196F3", "#FFFF9800", "#FFF44336"]
                    model: levels.map(l => l.toUpperCase())
                    currentIndex: Math.max(0, levels.indexOf(vm.level))
                    onActivated: index => vm.level = levels[index]
                    contentItem: Text {
                        leftPadding: 12
                        verticalAlignment: Text.AlignVCenter
                        text: levelBox.displayText
                        color: levelBox.colours[levelBox.currentIndex]
                    }
                    delegate: ItemDelegate {
                        required property int index
                        required property string modelData
                        width: levelBox.width
                        contentItem: Text {
                            text: modelData
                            color: levelBox.colours[index]
                        }
                    }
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 36
            color: page.dark ? "#FF303030" : "#FFEEEEEE"
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                Text { objectName: "viewerFiles"; text: Messages.localeName, vm.filesText; color: Theme.onSurfaceVariant; Layout.fillWidth: true }
                Text { objectName: "viewerLines"; text: Messages.localeName, vm.linesText; color: Theme.onSurfaceVariant; Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter }
                Text { objectName: "viewerSize"; text: Messages.localeName, vm.sizeText; color: Theme.onSurfaceVariant; Layout.fillWidth: true; horizontalAlignment: Text.AlignRight }
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            BusyIndicator {
                anchors.centerIn: parent
                visible: vm.loading
                running: visible
            }
            Flickable {
                id: textView
                anchors.fill: parent
                visible: !vm.loading
                clip: true
                contentWidth: width
                contentHeight: content.implicitHeight
                ScrollBar.vertical: ScrollBar {}
                TextEdit {
                    id: content
                    objectName: "viewerText"
                    width: textView.width
                    padding: 8
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    textFormat: TextEdit.PlainText
                    text: vm.shownContent
                    font.family: "monospace"
                    font.pixelSize: 12
                    color: page.dark ? "#FF81C784" : "#DD000000"
                    selectionColor: Theme.primaryContainer
                    selectedTextColor: Theme.onPrimaryContainer
                }
            }
        }
    }

    // Its purpose is not settled: it does nothing.
    RoundButton {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        width: 40
        height: 40
        contentItem: MaterialIcon { name: "bug_report"; size: 20; color: Theme.onPrimaryContainer }
        background: Rectangle { radius: 12; color: Theme.primaryContainer }
    }

    Popup {
        id: shareMenu
        objectName: "shareMenu"
        parent: Overlay.overlay
        modal: true
        width: parent ? Math.min(parent.width, 560) : 360
        x: parent ? (parent.width - width) / 2 : 0
        y: parent ? parent.height - height : 0
        padding: 16
        background: Rectangle {
            color: Theme.surfaceContainerLow
            radius: 16
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 16; color: parent.color }
        }
        contentItem: ColumnLayout {
            spacing: 0
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 16
                width: 40
                height: 4
                radius: 2
                color: "#FFE0E0E0"
            }
            Text {
                Layout.bottomMargin: 16
                text: Messages.localeName, Messages.message("exportLogs")
                font.bold: true
                font.pixelSize: 18
                color: Theme.onSurface
            }
            Repeater {
                model: [
                    { icon: "content_copy", title: "logCopyToClipboard", subtitle: "logCopyFullContent", act: function () { vm.copyFullLog() } },
                    { icon: "share", title: "logShareFile", subtitle: "logShareViaApp", act: function () { vm.shareAppLogFile() } },
                    { icon: "description", title: "logShareSimple", subtitle: "logShareSimpleDesc", act: function () { vm.shareSimpleLogFile() } },
                    { icon: "notes", title: "logShareText", subtitle: "logShareTextOnly", act: function () { vm.shareLogText() } }
                ]
                delegate: ItemDelegate {
                    required property var modelData
                    Layout.fillWidth: true
                    contentItem: RowLayout {
                        spacing: 16
                        MaterialIcon { name: modelData.icon }
                        ColumnLayout {
                            spacing: 2
                            Text { text: Messages.localeName, Messages.message(modelData.title); color: Theme.onSurface; font.pixelSize: 16 }
                            Text { text: Messages.localeName, Messages.message(modelData.subtitle); color: Theme.onSurfaceVariant; font.pixelSize: 14 }
                        }
                    }
                    onClicked: {
                        shareMenu.close()
                        modelData.act()
                    }
                }
            }
        }
    }

    // The page's own snack bar, 4 s.
    Rectangle {
        id: snackBar
        objectName: "viewerSnack"
        property alias text: snackText.text
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(parent.width - 32, snackText.implicitWidth + 32)
        height: 48
        radius: 4
        visible: false
        color: "#FF323232"
        function show(text, colour) {
            snackText.text = text
            color = colour.length > 0 ? colour : "#FF323232"
            visible = true
            snackTimer.restart()
        }
        Text {
            id: snackText
            anchors.centerIn: parent
            width: parent.width - 32
            elide: Text.ElideRight
            color: "white"
        }
        Timer {
            id: snackTimer
            interval: 4000
            onTriggered: snackBar.visible = false
        }
    }
}
