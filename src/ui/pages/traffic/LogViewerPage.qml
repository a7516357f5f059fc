import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The diagnostic log: the logger's report and entries as one monospaced,
// selectable text, a search filter, counts, and copy, share and clear.
PageScaffold {
    id: page
    objectName: "logViewerPage"
    pageLabel: "logViewer"
    title: Messages.text("logViewer")
    readonly property bool dark: Theme.dark

    LogViewerPageState {
        id: vm
    }

    actions: [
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
                ToolTip.text: Messages.text(modelData.tip)
                onClicked: modelData.act()
            }
        }
    ]

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: filterRow.implicitHeight + 16
            color: Theme.subtleFill
            RowLayout {
                id: filterRow
                anchors.fill: parent
                anchors.margins: 8
                spacing: 8
                TextField {
                    id: searchField
                    objectName: "viewerSearch"
                    Layout.fillWidth: true
                    placeholderText: Messages.text("logSearchHint")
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
                    readonly property var colours: [Theme.muted, Theme.info, Theme.warning, Theme.danger]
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
            color: Theme.surfaceContainerHigh
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                Text { objectName: "viewerFiles"; text: Messages.follow(vm.filesText); color: Theme.onSurfaceVariant; Layout.fillWidth: true }
                Text { objectName: "viewerLines"; text: Messages.follow(vm.linesText); color: Theme.onSurfaceVariant; Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter }
                Text { objectName: "viewerSize"; text: Messages.follow(vm.sizeText); color: Theme.onSurfaceVariant; Layout.fillWidth: true; horizontalAlignment: Text.AlignRight }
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
                    // The last lines scroll up clear of the buttons that
                    // float over the page's bottom corner.
                    bottomPadding: 8 + Theme.serviceButtonStrip
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    textFormat: TextEdit.PlainText
                    text: vm.shownContent
                    font.family: "monospace"
                    font.pixelSize: Theme.type.bodySmall
                    color: page.dark ? Theme.alpha(Theme.success, 0.8) : Theme.onSurface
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
        focus: true // so Esc reaches it
        parent: Overlay.overlay
        modal: true
        Overlay.modal: Scrim {}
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
                color: Theme.outlineVariant
            }
            Text {
                Layout.bottomMargin: 16
                text: Messages.text("exportLogs")
                font.bold: true
                font.pixelSize: Theme.type.titleLarge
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
                            Text { text: Messages.text(modelData.title); color: Theme.onSurface; font.pixelSize: Theme.type.bodyLarge }
                            Text { text: Messages.text(modelData.subtitle); color: Theme.onSurfaceVariant; font.pixelSize: Theme.type.bodyMedium }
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
}
