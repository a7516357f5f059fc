// Grabs the settings pages and dialogs to PNG files for looking at by eye,
// light and dark, wide and narrow. Needs a real X server (run under
// xvfb-run); skips itself without one.

#include "settings_world.h"
#include "support/outside_texts.h"
#include "support/qml_smoke.h"

#include <gtest/gtest.h>

// The Kerravo.Ui module is a static QML plugin. Nothing else here names its plugin class, so
// without this import the linker could leave it out and the pages' QML types would not be found.
Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

namespace {

struct Size {
    const char *name;
    QSize size;
};
// The height is the same in both, so two shots of one page differ in width alone. The name becomes
// the last part of the file name.
const Size sizes[] = {{"wide", {1000, 760}}, {"narrow", {400, 760}}};

} // namespace

// Nine pages in two themes and two sizes make 36 pictures. For ToolsPage in the narrow size the
// name is settings-toolspage, then the theme's name, then narrow.
TEST(SettingsScreenshots, PagesInLightAndDarkWideAndNarrow) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    for (const char *page :
         {"ToolsPage", "BasicConfigPage", "GeneralSettingsPage", "NetworkSettingsPage", "DnsSettingsPage",
          "ApplicationSettingsPage", "ThemeManagementPage", "ThemeSettingsPage", "PlanStyleSettingsPage"}) {
        for (const bool dark : {false, true}) {
            for (const Size &s : sizes) {
                // A new world for each shot keeps one page's changes out of the next picture. It
                // is declared before the UI, so it is destroyed after it and the page's providers
                // outlive the QML that reads them.
                test::SettingsWorld world;
                // As the window's frame reports it: a narrow window's tools
                // page lists the pages its rail leaves out.
                world.providers->viewSizeProvider().setValue(QSizeF(s.size));
                test::ThemeScope theme(dark);
                test::QmlUi ui;
                // A page that does not open ends the whole test here, while the later checks let
                // the remaining shots go on.
                ASSERT_NE(
                    ui.openPage(QStringLiteral("pages/settings/%1.qml").arg(QLatin1String(page)), s.size),
                    nullptr)
                    << page << ": " << ui.report();
                test::renderFrames(900, &world.clock);
                EXPECT_TRUE(ui.saveScreenshot(QStringLiteral("settings-%1-%2-%3")
                                                  .arg(QString::fromLatin1(page).toLower(),
                                                       test::themeName(dark), QLatin1String(s.name))))
                    << page;
                // Checked after the picture is saved, so a page that warns still leaves a picture
                // to look at.
                EXPECT_TRUE(ui.problems().isEmpty()) << page << ": " << ui.report();
            }
        }
    }
}

TEST(SettingsScreenshots, EditorsAndDialogs) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    struct Shot {
        const char *name;
        const char *body;
    };
    // The editors are plain children that fill the window. The dialogs have no item of their own
    // in the body: they are opened through Dialogs once the window is complete, and the DialogHost
    // in the same document shows them.
    const Shot shots[] = {
        {"hosts", "SettingsEditorPage { anchors.fill: parent; field: \"dns.nameserverPolicy\" }"},
        {"bypass", "SettingsEditorPage { anchors.fill: parent; field: \"bypassDomain\" }"},
        {"ports", "Component.onCompleted: Dialogs.open(\"pages/settings/PortsDialog.qml\", {})"},
        {"colorpicker", "Component.onCompleted: Dialogs.open(\"pages/settings/ColorPickerDialog.qml\", "
                        "{ initial: \"#795548\" })"},
    };
    for (const Shot &shot : shots) {
        for (const bool dark : {false, true}) {
            test::SettingsWorld world;
            test::ThemeScope theme(dark);
            test::QmlUi ui;
            // The line break after %1 matters: it ends a body that is a Component.onCompleted
            // statement before DialogHost begins.
            const QByteArray doc =
                QStringLiteral("import QtQuick\nimport QtQuick.Controls\nimport "
                               "QtQuick.Controls.Material\nimport Kerravo.Ui\n"
                               "ApplicationWindow { width: 640; height: 760; visible: true; "
                               "color: Theme.surface; Material.theme: Theme.dark ? "
                               "Material.Dark : Material.Light; %1\n DialogHost {} }")
                    .arg(QLatin1String(shot.body))
                    .toUtf8();
            ASSERT_NE(ui.openDocument(doc), nullptr) << ui.report();
            test::renderFrames(900, &world.clock);
            EXPECT_TRUE(ui.saveScreenshot(
                QStringLiteral("settings-%1-%2").arg(QLatin1String(shot.name), test::themeName(dark))));
            // Every editor row's texts stand inside its card.
            const test::TextsOutside outside = test::textsOutside(ui.window, QStringLiteral("editorRowCard"));
            // With no card found the list of outside texts would be empty as well and the next
            // check would pass without looking at anything. The dialog bodies hold no editor, so
            // no rows are asked of them.
            if (QByteArray(shot.body).contains("SettingsEditorPage"))
                EXPECT_GT(outside.boxes, 0) << shot.name << ": no rows to look at";
            EXPECT_TRUE(outside.texts.isEmpty())
                << shot.name << ": " << outside.texts.join('\n').toStdString();
            EXPECT_TRUE(ui.problems().isEmpty()) << shot.name << ": " << ui.report();
        }
    }
}
