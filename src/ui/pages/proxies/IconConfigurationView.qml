import QtQuick
import QtQuick.Controls
import Kerravo.Ui

// The icon map of the list layout's group headers: an ordered map from a
// regular expression over group names to the icon shown for them.
Item {
    id: view
    objectName: "iconConfigurationView"
    readonly property string localeName: Messages.localeName

    ProxiesStyleModel {
        id: style
    }
    Component.onCompleted: style.setUp()
    Component.onDestruction: style.dispose()

    MapEditor {
        anchors.fill: parent
        title: { view.localeName; return Messages.message("iconConfiguration") }
        keyLabel: { view.localeName; return Messages.message("regExp") }
        valueLabel: { view.localeName; return Messages.message("icon") }
        entries: style.iconEntries
        onChanged: function (entries) { style.setIconEntries(entries) }
    }
}
