import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// A static help page: four cards on how to start, choose nodes, solve common
// problems and what to keep in mind. Every text comes from the catalogue, so
// a language change redraws it; the line prefixes stay as they are.
PageScaffold {
    id: page
    objectName: "usageTutorialPage"
    pageLabel: "usageTutorial"
    function t(key) { return Messages.text(key) }
    title: t("usageTutorial")
    backgroundColor: Theme.dark ? "#FF000000" : "#FFF8F9FA"

    readonly property var sections: [
        { accent: Theme.brand, icon: "rocket_launch", title: "tutorialQuickStart",
          lines: [["1. ", "tutorialStep1"], ["2. ", "tutorialStep2"], ["3. ", "tutorialStep3"],
                  ["4. ", "tutorialStep4"], ["5. ", "tutorialStep5"]] },
        { accent: "#FF5E72E4", icon: "hub", title: "tutorialNodeSelect",
          lines: [["• ", "tutorialNodeTip1"], ["• ", "tutorialNodeTip2"], ["• ", "tutorialNodeTip3"],
                  ["• ", "tutorialNodeTip4"]] },
        { accent: Theme.warning, icon: "help_outline", title: "tutorialFAQ",
          lines: [["Q: ", "tutorialFAQ1Q"], ["A: ", "tutorialFAQ1A"], ["", ""],
                  ["Q: ", "tutorialFAQ2Q"], ["A: ", "tutorialFAQ2A"]] },
        { accent: Theme.warning, icon: "tips_and_updates", title: "tutorialNotes",
          lines: [["✓ ", "tutorialNote1"], ["✓ ", "tutorialNote2"], ["✓ ", "tutorialNote3"]] }
    ]

    ListView {
        anchors.fill: parent
        clip: true
        topMargin: 16
        bottomMargin: 16
        spacing: 16
        model: page.sections
        delegate: Rectangle {
            id: card
            required property var modelData
            objectName: "tutorialSection"
            x: 16
            width: ListView.view.width - 32
            implicitHeight: column.implicitHeight + 32
            radius: 16
            color: Theme.dark ? "#FF1C1C1E" : "#FFFFFFFF"
            // The soft shadow below the card.
            Rectangle {
                z: -1
                anchors.fill: parent
                anchors.topMargin: 4
                anchors.bottomMargin: -4
                radius: 16
                color: Qt.rgba(0, 0, 0, 0.05)
            }

            ColumnLayout {
                id: column
                anchors.fill: parent
                anchors.margins: 16
                spacing: 0
                RowLayout {
                    spacing: 12
                    Rectangle {
                        implicitWidth: 40
                        implicitHeight: 40
                        radius: 10
                        color: Qt.rgba(Qt.color(card.modelData.accent).r, Qt.color(card.modelData.accent).g,
                                       Qt.color(card.modelData.accent).b, 0.1)
                        MaterialIcon {
                            anchors.centerIn: parent
                            name: card.modelData.icon
                            size: 24
                            color: card.modelData.accent
                        }
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: page.t(card.modelData.title)
                        font.pixelSize: Theme.type.titleLarge
                        font.weight: Font.Bold
                        color: Theme.dark ? "white" : "black"
                        wrapMode: Text.Wrap
                    }
                }
                Item { implicitHeight: 16; implicitWidth: 1 }
                Repeater {
                    model: card.modelData.lines
                    delegate: Text {
                        textFormat: Text.PlainText
                        required property var modelData
                        Layout.fillWidth: true
                        topPadding: 6
                        bottomPadding: 6
                        // The FAQ's empty line keeps its padding between the questions.
                        text: modelData[1].length > 0 ? modelData[0] + page.t(modelData[1]) : ""
                        font.pixelSize: Theme.type.bodyMedium
                        lineHeight: 1.5
                        color: Theme.dark ? "#FFE0E0E0" : "#FF616161"
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }
}
