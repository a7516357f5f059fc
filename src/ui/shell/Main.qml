import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

ApplicationWindow {
    id: window
    title: "Kerravo"
    width: 1000
    height: 680
    minimumWidth: 380
    minimumHeight: 400
    visible: true
    Material.theme: Material.System
}
