import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The tools page: the pages the navigation keeps under "more", then the
// language, the basic configuration, the application settings and the
// diagnostic logs.
PageScaffold {
    id: page
    objectName: "toolsPage"
    title: Messages.text("toolsPageTitle")

    ToolsPageState { id: vm }

    Component { id: basicConfig; BasicConfigPage {} }
    Component { id: applicationSettings; ApplicationSettingsPage {} }

    function push(document) {
        if (page.StackView.view)
            page.StackView.view.push(Qt.resolvedUrl("../../" + document))
    }

    Flickable {
        anchors.fill: parent
        // Room under the last row for the floating support button.
        contentHeight: column.implicitHeight + 16 + Theme.floatingButtonRoom
        clip: true
        ScrollBar.vertical: ScrollBar {}
        ColumnLayout {
            id: column
            width: parent.width
            spacing: 0
            SectionHeader {
                visible: vm.features.count > 0
                title: Messages.text("moreFeatures")
            }
            Repeater {
                model: vm.features
                delegate: ItemDelegate {
                    id: feature
                    required property string iconName
                    required property string title
                    required property string description
                    required property string document
                    objectName: "feature_" + feature.iconName
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    onClicked: page.push(feature.document)
                    contentItem: RowLayout {
                        spacing: 16
                        Rectangle {
                            implicitWidth: 40
                            implicitHeight: 40
                            radius: 12
                            color: Theme.primary
                            MaterialIcon {
                                anchors.centerIn: parent
                                name: feature.iconName
                                size: 22
                                color: Theme.onPrimary
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                Layout.fillWidth: true
                                text: Messages.follow(feature.title)
                                color: Theme.onSurface
                                font.pixelSize: Theme.type.bodyLarge
                                font.weight: Font.DemiBold
                            }
                            Text {
                                Layout.fillWidth: true
                                visible: feature.description.length > 0
                                text: Messages.follow(feature.description)
                                color: Theme.onSurfaceVariant
                                font.pixelSize: Theme.type.bodyMedium
                                wrapMode: Text.Wrap
                            }
                        }
                        MaterialIcon { name: "chevron_right"; size: 20; color: Theme.onSurfaceVariant }
                    }
                }
            }
            SectionHeader { title: Messages.text("settingsTitle") }
            ActionTile {
                objectName: "toolsLanguage"
                Layout.fillWidth: true
                kind: "choice"
                title: Messages.text("language")
                dialogTitle: Messages.text("language")
                subtitle: Messages.follow(vm.languageText)
                leading: Component { MaterialIcon { name: "language"; size: 22; color: Theme.onSurfaceVariant } }
                value: vm.locale
                options: vm.localeOptions
                textOf: function (option) { return vm.localeOptionTexts[vm.localeOptions.indexOf(option)] }
                onChanged: choice => vm.chooseLocale(choice)
            }
            ActionTile {
                objectName: "toolsBasicConfig"
                Layout.fillWidth: true
                kind: "page"
                title: Messages.text("basicConfig")
                subtitle: Messages.text("basicConfigDesc")
                leading: Component { MaterialIcon { name: "build"; size: 22; color: Theme.onSurfaceVariant } }
                page: basicConfig
            }
            ActionTile {
                objectName: "toolsApplication"
                Layout.fillWidth: true
                kind: "page"
                title: Messages.text("application")
                subtitle: Messages.text("applicationDesc")
                leading: Component { MaterialIcon { name: "settings"; size: 22; color: Theme.onSurfaceVariant } }
                page: applicationSettings
            }
            ActionTile {
                objectName: "toolsDiagnosticLogs"
                Layout.fillWidth: true
                title: Messages.text("diagnosticLogs")
                subtitle: Messages.text("diagnosticLogsDesc")
                leading: Component { MaterialIcon { name: "bug_report"; size: 22; color: Theme.onSurfaceVariant } }
                onTriggered: page.push("pages/traffic/LogViewerPage.qml")
            }
        }
    }
}
