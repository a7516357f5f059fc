import QtQuick
import QtQuick.Layouts
import Kerravo.Ui

// The application's mark and name, painted with the accent gradient, and an
// optional pill under it.
ColumnLayout {
    id: header
    property string pillText: ""
    property color gradientStart: Theme.brand
    property color gradientEnd: Theme.brandDeep
    property bool large: false

    spacing: 12

    Rectangle {
        id: mark
        Layout.alignment: Qt.AlignHCenter
        width: header.large ? 88 : 72
        height: width
        radius: width * 0.28
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop {
                position: 0
                color: header.gradientStart
            }
            GradientStop {
                position: 1
                color: header.gradientEnd
            }
        }
        Text {
            objectName: "brandMark"
            textFormat: Text.PlainText
            anchors.centerIn: parent
            text: Icons.glyph("shield")
            font.family: Icons.fontFamily
            font.pixelSize: mark.width * 0.58
            // Read against the deeper end: the register page's lighter
            // gradient keeps the same white mark as the login page.
            color: Theme.onColour(header.gradientEnd)
        }
        opacity: 0
        scale: 0.8
        Component.onCompleted: {
            opacity = 1;
            scale = 1;
        }
        Behavior on opacity {
            NumberAnimation {
                duration: 1200
            }
        }
        Behavior on scale {
            NumberAnimation {
                duration: 1200
                easing.type: Easing.OutCubic
            }
        }
    }

    Text {
        Layout.alignment: Qt.AlignHCenter
        text: "Kerravo"
        font.pixelSize: Theme.type.displayMedium
        font.weight: Font.Bold
        color: Theme.dark ? Theme.accentInk : Theme.brandInk
    }

    Rectangle {
        Layout.alignment: Qt.AlignHCenter
        visible: header.pillText.length > 0
        implicitWidth: pill.implicitWidth + 28
        implicitHeight: pill.implicitHeight + 12
        radius: height / 2
        color: Theme.alpha(Theme.brand, Theme.dark ? 0.22 : 0.12)
        Text {
            id: pill
            objectName: "brandSlogan"
            anchors.centerIn: parent
            text: header.pillText
            textFormat: Text.PlainText
            color: Theme.brandInk
            font.pixelSize: Theme.type.label
            Behavior on text {
                SequentialAnimation {
                    NumberAnimation {
                        target: pill
                        property: "opacity"
                        to: 0
                        duration: 250
                    }
                    PropertyAction {}
                    NumberAnimation {
                        target: pill
                        property: "opacity"
                        to: 1
                        duration: 250
                    }
                }
            }
        }
    }
}
