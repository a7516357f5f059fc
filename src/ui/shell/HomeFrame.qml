import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui

// The signed-in frame: the navigation items of the catalogue beside the page
// of the current item. Every page stays alive once built, so switching back
// keeps its state.
Page {
    id: home
    objectName: "homeFrame"
    background: Rectangle {
        color: Theme.surface
    }

    NavigationModel {
        id: navigation
        viewWidth: home.width
    }
    // Only the guards of the page on screen hold back a back request.
    Binding {
        target: BackGuards
        property: "visiblePage"
        value: navigation.pageLabel
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            id: rail
            objectName: "navigationRail"
            Layout.fillHeight: true
            Layout.preferredWidth: 96
            color: Theme.surfaceContainerLow
            Behavior on color {
                ColorAnimation {
                    duration: 200
                }
            }

            Column {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: parent.top
                anchors.topMargin: 12
                spacing: 8
                Repeater {
                    model: navigation.items
                    delegate: ItemDelegate {
                        id: entry
                        required property var modelData
                        required property int index
                        readonly property bool selected: index === navigation.currentIndex
                        objectName: "nav_" + modelData.label
                        width: 84
                        height: 64
                        padding: 0
                        background: Rectangle {
                            radius: 12
                            color: entry.selected ? Theme.secondaryContainer : (entry.hovered ? Theme.surfaceContainerHigh : "transparent")
                        }
                        contentItem: Column {
                            spacing: 2
                            topPadding: 8
                            MaterialIcon {
                                anchors.horizontalCenter: parent.horizontalCenter
                                name: entry.modelData.iconName
                                size: 24
                                color: entry.selected ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
                            }
                            Text {
                                width: entry.width - 8
                                anchors.horizontalCenter: parent.horizontalCenter
                                horizontalAlignment: Text.AlignHCenter
                                text: entry.modelData.title
                                elide: Text.ElideRight
                                font.pixelSize: 11
                                font.weight: entry.selected ? Font.DemiBold : Font.Medium
                                color: entry.selected ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
                            }
                        }
                        onClicked: navigation.select(index)
                    }
                }
            }
        }

        StackLayout {
            id: pages
            objectName: "homePages"
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: navigation.currentIndex

            Repeater {
                model: navigation.items
                delegate: Loader {
                    required property var modelData
                    required property int index
                    // Built on first show, then kept.
                    active: index === pages.currentIndex || status === Loader.Ready
                    Component.onCompleted: {
                        if (modelData.placeholder)
                            setSource(modelData.url, { title: modelData.title })
                        else
                            setSource(modelData.url)
                    }
                }
            }
        }
    }
}
