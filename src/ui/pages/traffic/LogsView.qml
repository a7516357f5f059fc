import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The kept log lines, newest at the bottom, filtered by level keywords and a
// search text; the list follows the end while auto-scroll is on. The export
// writes every kept line, redacted, to a file the user chooses.
PageScaffold {
    id: page
    objectName: "logsView"
    title: Messages.text("logs")
    pageLabel: "logs"
    searchable: true
    onSearch: text => vm.onSearch(text)
    onKeywordsUpdated: keywords => vm.onKeywordsUpdate(keywords)

    LogsViewState {
        id: vm
        onChooseExportFile: (fileName, folder) => {
            page.saveDialogId = Dialogs.open("widgets/SaveFileDialog.qml",
                                             { title: Messages.text("exportLogs"), folder: folder, fileName: fileName })
        }
    }
    // The save dialog while it is open: a chosen file is written, anything
    // else (Cancel, the barrier) ends the export without a word.
    property int saveDialogId: -1
    Connections {
        target: Dialogs
        enabled: page.saveDialogId >= 0
        function onFinished(id, result) {
            if (id !== page.saveDialogId)
                return
            page.saveDialogId = -1
            if (result !== undefined && result !== null && String(result).length > 0)
                vm.saveExportTo(result)
            else
                vm.cancelExport()
        }
    }
    Component.onDestruction: if (vm.exporting) vm.cancelExport()

    actions: [
        ToolButton {
            objectName: "logsAutoScroll"
            background: Rectangle {
                radius: 20
                color: vm.autoScrollToEnd ? Theme.secondaryContainer : "transparent"
            }
            contentItem: MaterialIcon {
                name: "vertical_align_bottom"
                color: vm.autoScrollToEnd ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
            }
            onClicked: vm.toggleAutoScroll()
        },
        ToolButton {
            objectName: "logsExport"
            enabled: !vm.exporting
            contentItem: MaterialIcon { name: "save_alt" }
            onClicked: vm.exportLogs()
        }
    ]

    function openLog(payload, level, levelColor, dateTime) {
        Dialogs.open("pages/traffic/LogDetailDialog.qml",
                     { payload: payload, level: level, levelColor: levelColor, dateTime: dateTime })
    }

    ScrollToEndList {
        anchors.fill: parent
        visible: vm.shownCount > 0
        list: list
        autoScrollToEnd: vm.autoScrollToEnd
        count: vm.shownCount
        onUserScrolled: vm.stopAutoScroll()

        ListView {
            id: list
            objectName: "logsList"
            anchors.fill: parent
            clip: true
            model: vm.rows
            reuseItems: true
            ScrollBar.vertical: ScrollBar {}
            Component.onCompleted: Qt.callLater(positionViewAtEnd)
            delegate: LogItem {
                required payload
                required level
                required levelColor
                required dateTime
                width: list.width
                height: vm.itemHeight
                onLevelClicked: name => page.addKeyword(name)
                onOpened: page.openLog(payload, level, levelColor, dateTime)
            }
        }
    }
    EmptyTip {
        objectName: "logsEmpty"
        anchors.fill: parent
        visible: vm.shownCount === 0
        message: Messages.follow(vm.emptyText)
    }
}
