import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// A call to buy a plan, for users without one.
Item {
    id: root
    objectName: "subscriptionBannerModule"
    implicitHeight: vm.show ? banner.implicitHeight : 0
    implicitWidth: 360
    visible: vm.show

    SubscriptionBannerState {
        id: vm
    }

    ModuleNavigation {
        id: navigation
        anchorItem: root
    }

    // A soft shadow in the primary colour under the banner.
    SoftShadow {
        x: banner.x
        y: banner.y
        width: banner.width
        height: banner.height
        radius: 20
        blur: 12
        offsetY: 4
        color: Theme.alpha(Theme.primary, 0.3)
    }
    ItemDelegate {
        id: banner
        objectName: "subscriptionBanner"
        width: root.width
        implicitHeight: 76
        padding: 16
        background: Rectangle {
            radius: 20
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Theme.alpha(Theme.primary, 0.8) }
                GradientStop { position: 1; color: Theme.alpha(Theme.primary, 0.9) }
            }
        }
        contentItem: RowLayout {
            spacing: 12
            Rectangle {
                width: 36
                height: 36
                radius: 10
                color: Theme.alpha(Theme.onPrimary, 0.2)
                ModuleGlyph {
                    anchors.centerIn: parent
                    name: "star"
                    color: Theme.onPrimary
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    text: Messages.text("startFreeTrial")
                    font.pixelSize: Theme.type.bodyLarge
                    font.bold: true
                    color: Theme.onPrimary
                }
                Label {
                    Layout.fillWidth: true
                    text: Messages.text("upgradeToPremium")
                    font.pixelSize: Theme.type.label
                    elide: Text.ElideRight
                    color: Theme.alpha(Theme.onPrimary, 0.9)
                }
            }
            ModuleGlyph {
                name: "arrow_forward"
                color: Theme.onPrimary
                rotation: banner.mirrored ? 180 : 0
            }
        }
        onClicked: navigation.push("pages/store/PlanStorePage.qml", "")
    }
}
