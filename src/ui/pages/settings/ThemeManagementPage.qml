import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// Personal settings: the theme settings, the home page's modules and the
// plan store style, each a page of its own on top of this one.
PageScaffold {
    id: page
    objectName: "themeManagementPage"
    title: Messages.text("themeManageTitle")
    readonly property color accent: Theme.brand

    function push(document) {
        if (page.StackView.view)
            page.StackView.view.push(Qt.resolvedUrl("../../" + document))
    }

    Flickable {
        id: flick
        anchors.fill: parent
        // Room under the last row for the floating support button.
        contentHeight: column.implicitHeight + 32 + Theme.floatingButtonRoom
        clip: true
        opacity: 0
        Component.onCompleted: opacity = 1
        Behavior on opacity {
            NumberAnimation { duration: 600; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] }
        }
        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: flick.width - 32
            spacing: 12
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: headerRow.implicitHeight + 32
                radius: 16
                border.width: 1
                border.color: Theme.alpha(page.accent, 0.2)
                // The tints laid on the page's colour first: a gradient
                // between two faint see-through colours draws in stripes.
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Qt.tint(page.backgroundColor, Theme.alpha(page.accent, 0.1)) }
                    GradientStop { position: 1; color: Qt.tint(page.backgroundColor, Theme.alpha(page.accent, 0.05)) }
                }
                RowLayout {
                    id: headerRow
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 16
                    Rectangle {
                        implicitWidth: 56
                        implicitHeight: 56
                        radius: 16
                        gradient: Gradient {
                            GradientStop { position: 0; color: page.accent }
                            GradientStop { position: 1; color: Theme.alpha(page.accent, 0.8) }
                        }
                        MaterialIcon { anchors.centerIn: parent; name: "palette"; size: 28; color: Theme.onColour(page.accent) }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Text {
                            Layout.fillWidth: true
                            text: Messages.text("personalSettings")
                            color: Theme.onSurface
                            font.pixelSize: Theme.type.titleLarge
                            font.weight: Font.Bold
                            wrapMode: Text.Wrap
                        }
                        Text {
                            Layout.fillWidth: true
                            text: Messages.text("manageAppearance")
                            color: Theme.onSurfaceVariant
                            font.pixelSize: Theme.type.bodyMedium
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
            Repeater {
                model: [
                    { name: "themeSettings", icon: "palette", title: "themeSettings", desc: "themeSettingsDesc",
                      document: "pages/settings/ThemeSettingsPage.qml" },
                    { name: "homepageSettings", icon: "dashboard_customize", title: "homepageSettings",
                      desc: "homepageSettingsDesc", document: "pages/dashboard/HomepageSettingsPage.qml" },
                    { name: "packageUI", icon: "store", title: "packageUI", desc: "packageUIDesc",
                      document: "pages/settings/PlanStyleSettingsPage.qml" }
                ]
                delegate: ItemDelegate {
                    required property var modelData
                    required property int index
                    objectName: "entry_" + modelData.name
                    Layout.fillWidth: true
                    Layout.topMargin: index === 2 ? 12 : 0
                    padding: 16
                    background: Rectangle {
                        radius: 16
                        color: Theme.surfaceContainerLow
                        border.width: 1
                        border.color: Theme.hairline
                    }
                    onClicked: page.push(modelData.document)
                    contentItem: RowLayout {
                        spacing: 16
                        Rectangle {
                            implicitWidth: 52
                            implicitHeight: 52
                            radius: 14
                            gradient: Gradient {
                                GradientStop { position: 0; color: Theme.alpha(page.accent, 0.9) }
                                GradientStop { position: 1; color: Theme.alpha(page.accent, 0.72) }
                            }
                            MaterialIcon { anchors.centerIn: parent; name: modelData.icon; size: 26; color: Theme.onColour(page.accent) }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                Layout.fillWidth: true
                                text: Messages.text(modelData.title)
                                color: Theme.onSurface
                                font.pixelSize: Theme.type.bodyLarge
                                font.weight: Font.DemiBold
                                wrapMode: Text.Wrap
                            }
                            Text {
                                Layout.fillWidth: true
                                text: Messages.text(modelData.desc)
                                color: Theme.onSurfaceVariant
                                font.pixelSize: Theme.type.bodyMedium
                                wrapMode: Text.Wrap
                            }
                        }
                        Rectangle {
                            implicitWidth: 32
                            implicitHeight: 32
                            radius: 10
                            color: Theme.alpha(page.accent, 0.1)
                            MaterialIcon { anchors.centerIn: parent; name: "chevron_right"; size: 20; color: page.accent }
                        }
                    }
                }
            }
        }
    }
}
