import QtQuick
import QtQuick.Layouts
import Kerravo.Ui

// A fixed mock-up of the traffic display for the homepage settings.
Item {
    id: root
    property bool dark: Theme.dark
    readonly property color accent: Theme.primary
    implicitHeight: 80
    implicitWidth: 320

    RowLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 0
        Repeater {
            model: [
                { icon: "arrow_upward", value: "2.4 MB/s", key: "previewUpload" },
                { icon: "arrow_downward", value: "15.8 MB/s", key: "previewDownload" }
            ]
            delegate: RowLayout {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                spacing: 0
                Rectangle {
                    visible: index > 0
                    width: 1
                    height: 40
                    color: Theme.hairline
                }
                Item {
                    Layout.fillWidth: true
                    implicitHeight: item.implicitHeight
                    RowLayout {
                        id: item
                        anchors.centerIn: parent
                        spacing: 8
                        Rectangle {
                            width: 32
                            height: 32
                            radius: 16
                            color: Theme.alpha(root.accent, 0.1)
                            ModuleGlyph {
                                anchors.centerIn: parent
                                name: modelData.icon
                                size: 18
                                color: root.accent
                            }
                        }
                        ColumnLayout {
                            spacing: 0
                            PreviewText {
                                dark: root.dark
                                text: modelData.value
                                font.bold: true
                            }
                            PreviewText {
                                dark: root.dark
                                secondary: true
                                text: Messages.text(modelData.key)
                            }
                        }
                    }
                }
            }
        }
    }
}
