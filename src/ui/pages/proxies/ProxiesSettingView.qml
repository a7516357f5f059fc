import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

// The proxies settings sheet: display type, sort order, columns, card size
// and, in the list layout, the group icon style; a tap stores at once.
Flickable {
    id: view
    objectName: "proxiesSettingView"
    contentHeight: column.implicitHeight + 32
    clip: true

    ProxiesStyleModel {
        id: style
    }

    function text(key) { return Messages.text(key) }

    readonly property var sections: [
        { title: "style", field: "type", icons: true, options: [
            { value: "tab", label: "tab", icon: "grid_view" },
            { value: "list", label: "list", icon: "article" } ] },
        { title: "sort", field: "sortType", icons: true, options: [
            { value: "none", label: "defaultText", icon: "menu_book" },
            { value: "delay", label: "delay", icon: "bolt" },
            { value: "name", label: "name", icon: "description" } ] },
        { title: "layout", field: "layout", options: [
            { value: "loose", label: "loose" },
            { value: "standard", label: "standard" },
            { value: "tight", label: "tight" } ] },
        { title: "size", field: "cardType", options: [
            { value: "expand", label: "expand" },
            { value: "shrink", label: "shrink" },
            { value: "min", label: "min" } ] },
        { title: "iconStyle", field: "iconStyle", listOnly: true, options: [
            { value: "standard", label: "standard" },
            { value: "none", label: "noIcon" },
            { value: "icon", label: "onlyIcon" } ] }
    ]

    Column {
        id: column
        width: view.width
        Repeater {
            model: view.sections
            delegate: Column {
                required property var modelData
                objectName: "section_" + modelData.field
                width: column.width
                visible: !modelData.listOnly || style.type === "list"
                height: visible ? implicitHeight : 0
                SectionHeader { title: view.text(modelData.title) }
                Flow {
                    x: 16
                    width: parent.width - 32
                    spacing: 16
                    Repeater {
                        model: modelData.options
                        delegate: Loader {
                            required property var modelData
                            readonly property string field: parent.parent.modelData.field
                            readonly property bool chosen: style[field] === modelData.value
                            sourceComponent: parent.parent.modelData.icons ? iconOption : textOption
                            property string label: view.text(modelData.label)
                            property string icon: modelData.icon || ""
                            function choose() { style.setField(field, modelData.value) }
                        }
                    }
                }
            }
        }
    }
    Component {
        id: iconOption
        OptionCard {
            objectName: "option_" + parent.modelData.value
            text: parent.label
            optionIcon: parent.icon
            isSelected: parent.chosen
            onClicked: parent.choose()
        }
    }
    Component {
        id: textOption
        TextOptionCard {
            objectName: "option_" + parent.modelData.value
            text: parent.label
            isSelected: parent.chosen
            onClicked: parent.choose()
        }
    }
}
