// The home page's document offscreen: loads without QML warnings in both
// themes and both widths, and its switch starts and stops the proxy.

#include "dashboard_ui_fixture.h"

#include <QQmlComponent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

TEST(DashboardSmoke, PageLoadsInBothThemesAndWidthsAndItsSwitchDrivesTheProxy) {
    for (const bool dark : {false, true}) {
        for (const int width : {420, 1280}) {
            test::DashboardUi ui;
            ASSERT_TRUE(ui.open(width, 800, dark));
            ui.settle(100);
            DashboardPageState *page = ui.page();
            ASSERT_NE(page, nullptr);
            ui.clock.advance(Clock::Duration(600));
            ui.settle(50);
            ASSERT_FALSE(page->initialLoading());
            QQuickItem *button = ui.item(QStringLiteral("switchButton"));
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(button->isVisible());
            EXPECT_NE(ui.item(QStringLiteral("coreStatusChip")), nullptr);
            EXPECT_NE(ui.item(QStringLiteral("notificationBell")), nullptr);
            // The orbit is built only in the foreground.
            QQuickItem *orbit = ui.item(QStringLiteral("orbit"));
            ASSERT_NE(orbit, nullptr);
            EXPECT_EQ(orbit->property("active").toBool(), page->foreground());

            page->toggleProxy();
            ui.clock.advance(Clock::Duration(300));
            ui.settle(50);
            EXPECT_EQ(ui.statusCalls, QList<bool>{true});
            EXPECT_TRUE(page->isRunning());
            page->toggleProxy();
            ui.clock.advance(Clock::Duration(300));
            ui.settle(50);
            EXPECT_EQ(ui.statusCalls, (QList<bool>{true, false}));
            EXPECT_TRUE(ui.problems().isEmpty()) << ui.problems().join('\n').toStdString();
        }
    }
    Theme::instance()->setDark(false);
}

TEST(DashboardSmoke, HomepageSettingsPageLoadsAndItsCardsToggle) {
    for (const bool dark : {false, true}) {
        test::DashboardUi ui;
        std::map<QString, bool> stored;
        HomepageSettingsHooks hooks;
        hooks.bus = &ui.bus;
        hooks.readBool = [&](const QString &key) -> std::optional<bool> {
            const auto it = stored.find(key);
            return it == stored.end() ? std::nullopt : std::optional<bool>(it->second);
        };
        hooks.writeBool = [&](QString key, bool value) -> QCoro::Task<bool> {
            stored[key] = value;
            co_return true;
        };
        HomepageSettingsHooks::setApplicationForTest(&hooks);
        ASSERT_TRUE(ui.open(420, 800, dark, QStringLiteral("pages/dashboard/HomepageSettingsPage.qml")));
        ui.settle(600);
        QQuickItem *card = ui.item(QStringLiteral("moduleCard_tun_switch"));
        ASSERT_NE(card, nullptr);
        auto *state = ui.item(QStringLiteral("homepageSettingsPage"))->findChild<HomepageSettingsState *>();
        ASSERT_NE(state, nullptr);
        state->toggleModule(QStringLiteral("tun_switch"), false);
        ui.settle(100);
        EXPECT_EQ(stored[QStringLiteral("dashboard_module_tun_switch")], false);
        EXPECT_TRUE(ui.problems().isEmpty()) << ui.problems().join('\n').toStdString();
        HomepageSettingsHooks::setApplicationForTest(nullptr);
    }
    Theme::instance()->setDark(false);
}

TEST(DashboardSmoke, NoticePopupClosesOnEscapeOrItsCloseButtonAndLeavesTheTitleBarFree) {
    test::DashboardUi ui;
    ASSERT_TRUE(ui.open(1000, 700, false));
    ui.window->requestActivate();
    ui.settle(100);
    DashboardPageState *page = ui.page();
    ASSERT_NE(page, nullptr);
    QObject *dialog =
        ui.item(QStringLiteral("dashboardPage"))->findChild<QObject *>(QStringLiteral("noticeDialog"));
    ASSERT_NE(dialog, nullptr);
    QSignalSpy answers(page, &DashboardPageState::noticeDialogAnswered);

    // A stand-in for the window's title bar: the strip above the barrier.
    QQmlComponent probeType(&ui.engine);
    probeType.setData("import QtQuick\nMouseArea { property int presses: 0; onPressed: presses++ }", QUrl());
    auto *titleBar = qobject_cast<QQuickItem *>(probeType.create());
    auto *behind = qobject_cast<QQuickItem *>(probeType.create());
    ASSERT_TRUE(titleBar && behind);
    for (QQuickItem *probe : {titleBar, behind}) {
        probe->setParentItem(ui.window->contentItem());
        probe->setZ(1000);
        probe->setSize({1000, 30});
    }
    titleBar->setY(5);
    behind->setY(650);

    const QVariantMap notice{{"id", 7}, {"title", "Maintenance"}, {"content", "Tonight."}};
    auto openNotice = [&] {
        emit page->noticeDialogRequested(notice);
        ui.settle(400);
        return dialog->property("visible").toBool();
    };

    ASSERT_TRUE(openNotice());
    QTest::mouseClick(ui.window, Qt::LeftButton, {}, QPoint(500, 20));
    QTest::mouseClick(ui.window, Qt::LeftButton, {}, QPoint(500, 665));
    ui.settle(100);
    EXPECT_EQ(titleBar->property("presses").toInt(), 1);
    EXPECT_EQ(behind->property("presses").toInt(), 0);
    EXPECT_TRUE(dialog->property("visible").toBool()) << "a tap on the barrier does not close it";

    QTest::keyClick(ui.window, Qt::Key_Escape);
    ui.settle(400);
    EXPECT_FALSE(dialog->property("visible").toBool());
    ASSERT_EQ(answers.count(), 1);
    EXPECT_FALSE(answers.takeFirst().at(0).toBool());

    ASSERT_TRUE(openNotice());
    QQuickItem *close = ui.item(QStringLiteral("noticeClose"));
    ASSERT_NE(close, nullptr);
    QMetaObject::invokeMethod(close, "clicked");
    ui.settle(400);
    EXPECT_FALSE(dialog->property("visible").toBool());
    ASSERT_EQ(answers.count(), 1);
    EXPECT_FALSE(answers.takeFirst().at(0).toBool());

    ASSERT_TRUE(openNotice());
    QMetaObject::invokeMethod(ui.item(QStringLiteral("noticeDontShowAgain")), "clicked");
    ui.settle(400);
    ASSERT_EQ(answers.count(), 1);
    EXPECT_TRUE(answers.takeFirst().at(0).toBool());
    delete titleBar;
    delete behind;
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.problems().join('\n').toStdString();
}

TEST(DashboardSmoke, TheSwitchAnimatesInStepsOnlyWhileThePageIsInFront) {
    test::DashboardUi ui;
    ASSERT_TRUE(ui.open(1000, 700, false));
    ui.settle(100);
    DashboardPageState *page = ui.page();
    ASSERT_NE(page, nullptr);
    QQuickItem *module = ui.item(QStringLiteral("switchModule"));
    ASSERT_NE(module, nullptr);
    QObject *step = module->findChild<QObject *>(QStringLiteral("switchAnimationStep"));
    ASSERT_NE(step, nullptr);
    // A few steps a second, not one per frame.
    EXPECT_GE(step->property("interval").toInt(), 100);
    page->onWindowFocus();
    ui.settle(600);
    ASSERT_TRUE(page->animating());
    EXPECT_TRUE(step->property("running").toBool());
    page->onWindowBlur();
    ui.settle(600);
    EXPECT_FALSE(step->property("running").toBool());
    page->onWindowFocus();
    ui.settle(600);
    EXPECT_TRUE(step->property("running").toBool());
    module->setVisible(false);
    EXPECT_FALSE(step->property("running").toBool());
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.problems().join('\n').toStdString();
}
