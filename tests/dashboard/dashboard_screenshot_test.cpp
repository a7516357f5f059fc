// Grabs the home page to PNG files for looking at by eye: stopped and
// running, light and dark, desktop and narrow. Needs a real X server (run
// under xvfb-run); skips itself without one.

#include "dashboard_ui_fixture.h"

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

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
            for (const bool running : {false, true}) {
                if (running) {
                    page->toggleProxy();
                    ui.settle(1200);
                }
                ASSERT_EQ(page->isRunning(), running);
                const QImage image = ui.window->grabWindow();
                ASSERT_FALSE(image.isNull());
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

TEST(DashboardScreenshots, HomepageSettingsPage) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    for (const bool dark : {false, true}) {
        test::DashboardUi ui;
        HomepageSettingsHooks hooks;
        hooks.bus = &ui.bus;
        hooks.readBool = [](const QString &key) -> std::optional<bool> {
            if (key == u"dashboard_module_traffic_display")
                return false;
            return std::nullopt;
        };
        const PageServices<HomepageSettingsHooks>::Override installed(&hooks);
        ASSERT_TRUE(ui.open(420, 800, dark, QStringLiteral("pages/dashboard/HomepageSettingsPage.qml")));
        ui.settle(1500);
        const QImage image = ui.window->grabWindow();
        EXPECT_TRUE(image.save(test::screenshotDir() +
                               QStringLiteral("/homepage-settings-%1.png").arg(dark ? "dark" : "light")));
        EXPECT_TRUE(ui.problems().isEmpty()) << ui.problems().join('\n').toStdString();
    }
    Theme::instance()->setDark(false);
}
