import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

// The icon map of the list layout's group headers: an ordered map from a
// regular expression over group names to the icon shown for them.
Item {
    id: view
    objectName: "iconConfigurationView"

    ProxiesStyleModel {
        id: style
    }

    MapEditor {
        anchors.fill: parent
        title: Messages.text("iconConfiguration")
        keyLabel: Messages.text("regExp")
        valueLabel: Messages.text("icon")
        valuesAreIcons: true
        entries: style.iconEntries
        onChanged: function (entries) { style.setIconEntries(entries) }
    }
}
