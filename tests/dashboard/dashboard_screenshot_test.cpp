// Grabs the home page to PNG files for looking at by eye: stopped and
// running, light and dark, desktop and narrow, and in Japanese and Russian.
// Needs a real X server (run under xvfb-run); skips itself without one.

#include "dashboard_ui_fixture.h"
#include "support/cut_texts.h"
#include "support/window_dialog_sets.h"

#include <gtest/gtest.h>

#include <iostream>

// Opens the dashboard page or the homepage settings page in a real window, lets it settle, grabs
// the window and saves the image as a PNG. Each combination of width with theme or language gets a
// fresh DashboardUi, and on the dashboard that one window gives both the stopped and the running
// picture. No picture is compared with a reference: the checks cover opening, grabbing or saving,
// and the problems the fixture gathered. The theme is one shared instance, so the tests that go
// dark set it back to light when their loops are done.
Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

namespace {

// The pages the window makes find the window's dialogs in their families' sets.
const test::WindowDialogSets windowDialogSets;

} // namespace

TEST(DashboardScreenshots, StoppedAndRunningInBothThemesAndWidths) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    const QString dir = test::screenshotDir();
    for (const bool dark : {false, true}) {
        for (const auto &[width, form] : {std::pair{1280, "desktop"}, std::pair{420, "narrow"}}) {
            test::DashboardUi ui;
            ASSERT_TRUE(ui.open(width, 800, dark));
            ui.settle(800);
            DashboardPageState *page = ui.page();
            ASSERT_NE(page, nullptr);
            // Stopped has to come first. The toggle flips the state and nothing flips it back, so
            // with true first the second pass would still find the page running.
            for (const bool running : {false, true}) {
                if (running) {
                    page->toggleProxy();
                    ui.settle(1200);
                }
                // Keeps the file name honest: a picture is labelled running or stopped only once
                // the page reports that state.
                ASSERT_EQ(page->isRunning(), running);
                const QImage image = ui.window->grabWindow();
                ASSERT_FALSE(image.isNull());
                // Dark, 420 wide and running gives dashboard-running-dark-narrow.png. The three
                // parts keep the eight pictures of this test from overwriting each other.
                const QString file =
                    dir + QStringLiteral("/dashboard-%1-%2-%3.png")
                              .arg(running ? QStringLiteral("running") : QStringLiteral("stopped"),
                                   dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                   QString::fromLatin1(form));
                EXPECT_TRUE(image.save(file)) << file.toStdString();
            }
            EXPECT_TRUE(ui.problems().isEmpty()) << ui.problems().join('\n').toStdString();
        }
    }
    Theme::instance()->setDark(false);
}

// The other languages' longer and wider words, light, desktop and narrow; the
// texts that do not fit are listed beside the pictures.
TEST(DashboardScreenshots, JapaneseAndRussianInBothWidths) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    const QString dir = test::screenshotDir();
    for (const char *language : {"ja", "ru"}) {
        for (const auto &[width, form] : {std::pair{1280, "desktop"}, std::pair{420, "narrow"}}) {
            test::DashboardUi ui;
            // Set before open(), so the page is built in this language. Being declared after ui,
            // it also ends before ui does, while the window still exists.
            test::LanguageScope scope{QString::fromLatin1(language)};
            ASSERT_TRUE(ui.open(width, 800, false));
            ui.settle(800);
            DashboardPageState *page = ui.page();
            ASSERT_NE(page, nullptr);
            for (const bool running : {false, true}) {
                if (running) {
                    page->toggleProxy();
                    ui.settle(1200);
                }
                // Kept without its extension because it names the picture and also prefixes the
                // printed lines, for example dashboard-ja-running-narrow.
                const QString name = QStringLiteral("dashboard-%1-%2-%3")
                                         .arg(QLatin1String(language),
                                              running ? QStringLiteral("running") : QStringLiteral("stopped"),
                                              QString::fromLatin1(form));
                EXPECT_TRUE(ui.window->grabWindow().save(dir + u'/' + name + QStringLiteral(".png")));
                // Cut texts are only printed. They do not fail the test, since whether one matters
                // is judged by looking at the picture.
                for (const QString &cut : test::cutTexts(ui.window))
                    std::cout << name.toStdString() << ": " << cut.toStdString() << '\n';
            }
            EXPECT_TRUE(ui.problems().isEmpty()) << ui.problems().join('\n').toStdString();
        }
    }
}

TEST(DashboardScreenshots, HomepageSettingsPage) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    for (const bool dark : {false, true})
        for (const int width : {420, 1000}) {
            test::DashboardUi ui;
            HomepageSettingsHooks hooks = test::quiet<HomepageSettingsHooks>();
            hooks.showDialog = [](QString document, QVariantMap properties) {
                return Dialogs::instance()->showCommonDialog(std::move(document), std::move(properties));
            };
            hooks.bus = &ui.bus;
            // Only the traffic display has a stored value, and it is off. An empty optional means
            // nothing is stored, so the other modules keep their defaults and the picture shows a
            // module switched off by choice.
            hooks.readBool = [](const QString &key) -> std::optional<bool> {
                if (key == u"dashboard_module_traffic_display")
                    return false;
                return std::nullopt;
            };
            // Takes the address of hooks, so hooks must be declared first to outlive it. It has to
            // be in place before open() loads the page that uses the hooks.
            const PageServices<HomepageSettingsHooks>::Override installed(&hooks);
            ASSERT_TRUE(
                ui.open(width, 800, dark, QStringLiteral("pages/dashboard/HomepageSettingsPage.qml")));
            ui.settle(1500);
            const QImage image = ui.window->grabWindow();
            // Only the wide form gets a suffix: 420 in dark gives homepage-settings-dark.png, 1000
            // in light gives homepage-settings-light-wide.png.
            EXPECT_TRUE(image.save(test::screenshotDir() +
                                   QStringLiteral("/homepage-settings-%1%2.png")
                                       .arg(dark ? "dark" : "light", width > 600 ? "-wide" : "")));
            EXPECT_TRUE(ui.problems().isEmpty()) << ui.problems().join('\n').toStdString();
        }
    Theme::instance()->setDark(false);
}
