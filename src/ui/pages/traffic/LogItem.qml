import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// One log line: the payload in its level's colour (two lines at most), the
// level chip (a tap adds the level as a keyword) and the time.
ItemDelegate {
    id: item
    property string payload
    property string level
    property string levelColor
    property string dateTime
    signal levelClicked(string name)
    signal opened()

    leftPadding: 16
    rightPadding: 16
    topPadding: 4
    bottomPadding: 4
    onClicked: item.opened()

    contentItem: ColumnLayout {
        spacing: 0
        Text {
            objectName: "logPayload"
            Layout.fillWidth: true
            Layout.preferredHeight: 2 * Theme.type.bodyLarge * 1.5
            text: item.payload
            wrapMode: Text.WrapAnywhere
            maximumLineCount: 2
            elide: Text.ElideRight
            color: item.levelColor.length > 0 ? item.levelColor : Theme.onSurface
            font.pixelSize: Theme.type.bodyLarge
        }
        Item { implicitHeight: 4 }
        RowLayout {
            Layout.fillWidth: true
            CommonChip {
                objectName: "logLevelChip"
                label: item.level
                onClicked: item.levelClicked(item.level)
            }
            Item { Layout.fillWidth: true }
            Text {
                text: item.dateTime
                color: Theme.onSurfaceVariant
                font.pixelSize: Theme.type.bodySmall
            }
        }
    }
}
