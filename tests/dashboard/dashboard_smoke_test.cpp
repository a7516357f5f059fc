// The home page's document offscreen: loads without QML warnings in both
// themes and both widths, and its switch starts and stops the proxy.

#include "dashboard_ui_fixture.h"
#include "support/markup_canary.h"
#include "support/run_task.h"
#include "support/window_dialog_sets.h"
#include "ui/widgets/dialogs.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

// Opens the dashboard, the homepage settings page, the notice dialog and a tool tip in test
// windows, then finds their live QML items by object name and checks properties, visibility and
// shown text. Where page timing matters, a test advances the fixture's clock by hand and then
// settles the window, and only after both does it look at the items. Dialogs are opened as pending
// tasks, answered by invoking a button's clicked signal, and the task is then run to its end to
// read the answer. Theme and language are shared between tests, so a test that changes them puts
// them back.
Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

namespace {

// The pages the window makes find the window's dialogs in their families' sets.
const test::WindowDialogSets windowDialogSets;

} // namespace

TEST(DashboardSmoke, PageLoadsInBothThemesAndWidthsAndItsSwitchDrivesTheProxy) {
    for (const bool dark : {false, true}) {
        for (const int width : {420, 1280}) {
            test::DashboardUi ui;
            ASSERT_TRUE(ui.open(width, 800, dark));
            ui.settle(100);
            DashboardPageState *page = ui.page();
            ASSERT_NE(page, nullptr);
            // The fixture's clock moves by hand, so the test need not wait this span in real time.
            // The settle that follows lets the window take up what the clock set off, before
            // initialLoading() is read.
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
            // Compared with the page's own foreground() and not with a fixed value, so the check
            // holds whether or not the test window counts as in front.
            EXPECT_EQ(orbit->property("active").toBool(), page->foreground());

            page->toggleProxy();
            ui.clock.advance(Clock::Duration(300));
            ui.settle(50);
            // Compares the whole list, so a second start request for one toggle would fail here
            // too, as {true, true}.
            EXPECT_EQ(ui.statusCalls, QList<bool>{true});
            EXPECT_TRUE(page->isRunning());
            page->toggleProxy();
            ui.clock.advance(Clock::Duration(300));
            ui.settle(50);
            // The extra parentheses are needed: without them the preprocessor takes the comma
            // inside the braces as a separator between macro arguments.
            EXPECT_EQ(ui.statusCalls, (QList<bool>{true, false}));
            EXPECT_TRUE(ui.problems().isEmpty()) << ui.problems().join('\n').toStdString();
        }
    }
    Theme::instance()->setDark(false);
}

TEST(DashboardSmoke, TheNoticeHasASurfaceOverADimmingBarrierInBothThemes) {
    for (const bool dark : {false, true}) {
        test::DashboardUi ui;
        ASSERT_TRUE(ui.open(1280, 800, dark));
        ui.clock.advance(Clock::Duration(600));
        ui.settle(50);
        const QVariantMap notice{{"title", "Maintenance"}, {"content", "Tonight"}};
        // The task is kept, not awaited, because the dialog has to stay open while its colours are
        // checked. Its answer is read further down, after a button has been clicked.
        QCoro::Task<QVariant> shown = Dialogs::instance()->showCommonDialog(
            QStringLiteral("pages/support/NoticeDialog.qml"), {{QStringLiteral("notice"), notice}});
        ui.settle(300);
        QQuickItem *barrier = ui.item(QStringLiteral("dialogBarrier"));
        ASSERT_NE(barrier, nullptr);
        const QColor dim = barrier->property("color").value<QColor>();
        // Lightness 0 means black at any opacity, even fully transparent, so the alpha check below
        // is what proves that the page is really dimmed.
        EXPECT_EQ(dim.lightness(), 0) << dim.name(QColor::HexArgb).toStdString();
        EXPECT_GT(dim.alphaF(), 0.5);
        QObject *dialog = ui.item(QStringLiteral("noticeDialog"));
        ASSERT_NE(dialog, nullptr);
        auto *surface = dialog->property("background").value<QQuickItem *>();
        ASSERT_NE(surface, nullptr);
        const QColor fill = surface->property("color").value<QColor>();
        // The dialog's own surface stands out from the page under the barrier.
        EXPECT_EQ(fill, Theme::instance()->surfaceContainerHigh()) << (dark ? "dark" : "light");
        // The check above would also pass in a theme whose two surface colours were equal. This
        // one makes sure the dialog can be told apart from the page.
        EXPECT_NE(fill, Theme::instance()->surface());
        // Emits the button's signal directly, so the test does not depend on where the button lies
        // or on mouse delivery.
        QMetaObject::invokeMethod(ui.item(QStringLiteral("noticeDontShowAgain")), "clicked");
        EXPECT_EQ(test::runTask(std::move(shown)).value_or(QVariant()).toString(), QStringLiteral("dismiss"));
        EXPECT_TRUE(ui.problems().isEmpty()) << ui.problems().join('\n').toStdString();
    }
    Theme::instance()->setDark(false);
}

TEST(DashboardSmoke, ALanguageChangeRedrawsTheStatusAndTheCoreChip) {
    // Loaded before the window opens because the status text expected below is the English
    // wording, whatever language was in use before.
    MessageLookup().load(QStringLiteral("en"));
    test::DashboardUi ui;
    ASSERT_TRUE(ui.open(1280, 800, false));
    ui.clock.advance(Clock::Duration(600));
    ui.settle(50);
    QQuickItem *status = ui.item(QStringLiteral("statusLabel"));
    QQuickItem *chip = ui.item(QStringLiteral("coreStatusChip"));
    ASSERT_NE(status, nullptr);
    ASSERT_NE(chip, nullptr);
    EXPECT_TRUE(test::showsText(status, QStringLiteral("Acceleration Disabled")));
    // The chip's text for the status it shows, in English and Chinese.
    const QString chipKey = ui.page()->property("coreStatus").toString() == QLatin1String("connected")
                                ? QStringLiteral("coreRunning")
                            : ui.page()->property("coreStatus").toString() == QLatin1String("connecting")
                                ? QStringLiteral("coreConnecting")
                                : QStringLiteral("coreNotConnected");
    const QString chipEnglish = MessageLookup().message(chipKey);
    EXPECT_TRUE(test::showsText(chip, chipEnglish)) << chipEnglish.toStdString();
    {
        // Lives only in this block. Its end brings English back, and the settle after the block
        // gives the open window time to redraw a second time.
        test::LanguageScope chinese(QStringLiteral("zh_CN"));
        ui.settle(50);
        EXPECT_TRUE(test::showsText(status, QStringLiteral("未开启加速")));
        EXPECT_FALSE(test::showsText(status, QStringLiteral("Acceleration Disabled")));
        const QString chipChinese = MessageLookup().message(chipKey);
        // If both languages gave the same text, the chip check below would pass without any
        // redraw.
        EXPECT_NE(chipChinese, chipEnglish);
        EXPECT_TRUE(test::showsText(chip, chipChinese)) << chipChinese.toStdString();
    }
    ui.settle(50);
    EXPECT_TRUE(test::showsText(status, QStringLiteral("Acceleration Disabled")));
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.problems().join('\n').toStdString();
}

TEST(DashboardSmoke, HomepageSettingsPageLoadsAndItsCardsToggle) {
    for (const bool dark : {false, true}) {
        test::DashboardUi ui;
        // Stands in for the settings store. It is made anew for each theme, so the dark pass
        // starts from the defaults and not from what the light pass toggled.
        std::map<QString, bool> stored;
        HomepageSettingsHooks hooks = test::quiet<HomepageSettingsHooks>();
        hooks.showDialog = [](QString document, QVariantMap properties) {
            return Dialogs::instance()->showCommonDialog(std::move(document), std::move(properties));
        };
        hooks.bus = &ui.bus;
        // A missing key and a stored false are different answers: the first leaves the module at
        // its default, the second turns it off.
        hooks.readBool = [&](const QString &key) -> std::optional<bool> {
            const auto it = stored.find(key);
            return it == stored.end() ? std::nullopt : std::optional<bool>(it->second);
        };
        // There is no co_await in the body, so nothing suspends between the write to the map and
        // the result. The key is taken by value, which gives the coroutine its own copy.
        hooks.writeBool = [&](QString key, bool value) -> QCoro::Task<bool> {
            stored[key] = value;
            co_return true;
        };
        const PageServices<HomepageSettingsHooks>::Override installed(&hooks);
        ASSERT_TRUE(ui.open(420, 800, dark, QStringLiteral("pages/dashboard/HomepageSettingsPage.qml")));
        ui.settle(600);
        QQuickItem *card = ui.item(QStringLiteral("moduleCard_tun_switch"));
        ASSERT_NE(card, nullptr);
        // Looked up under the page item, so the toggles below act on the state object this page
        // really uses.
        auto *state = ui.item(QStringLiteral("homepageSettingsPage"))->findChild<HomepageSettingsState *>();
        ASSERT_NE(state, nullptr);
        // Every module shown by default has its preview under its card; the
        // banner, hidden by default, has none.
        const auto previewShown = [&](const char *id) {
            // A missing, hidden or low area counts as not shown, so one lambda serves both the
            // positive and the negative checks. An area 79 high fails; at 80 or more its loader
            // must also be ready and hold an item.
            QQuickItem *area = ui.item(QStringLiteral("modulePreview_") + QLatin1String(id));
            if (!area || !area->isVisible() || area->height() < 80)
                return false;
            QQuickItem *content = test::findItem(area, QStringLiteral("modulePreviewContent"));
            return content && content->property("status").toInt() == 1 /* Loader.Ready */ &&
                   content->property("item").value<QQuickItem *>() != nullptr;
        };
        for (const char *id :
             {"subscription_card", "traffic_display", "location_selector", "mode_selector", "tun_switch"})
            EXPECT_TRUE(previewShown(id)) << id;
        EXPECT_FALSE(previewShown("subscription_banner"));
        // One module goes from shown to hidden and the other from hidden to shown, so both
        // directions are covered in one pass.
        state->toggleModule(QStringLiteral("tun_switch"), false);
        state->toggleModule(QStringLiteral("subscription_banner"), true);
        ui.settle(400);
        EXPECT_EQ(stored[QStringLiteral("dashboard_module_tun_switch")], false);
        EXPECT_FALSE(previewShown("tun_switch"));
        EXPECT_TRUE(previewShown("subscription_banner"));
        EXPECT_TRUE(ui.problems().isEmpty()) << ui.problems().join('\n').toStdString();
    }
    Theme::instance()->setDark(false);
}

TEST(DashboardSmoke, NoticePopupClosesOnlyByItsTwoButtonsAndLeavesTheTitleBarFree) {
    test::DashboardUi ui;
    ASSERT_TRUE(ui.open(1000, 700, false));
    ui.window->requestActivate();
    ui.settle(100);

    // A stand-in for the window's title bar: the strip above the barrier.
    QQmlComponent probeType(&ui.engine);
    // Each probe counts the presses that reach it, which tells whether a click got through or was
    // taken by something above.
    probeType.setData("import QtQuick\nMouseArea { property int presses: 0; onPressed: presses++ }", QUrl());
    auto *titleBar = qobject_cast<QQuickItem *>(probeType.create());
    auto *behind = qobject_cast<QQuickItem *>(probeType.create());
    ASSERT_TRUE(titleBar && behind);
    for (QQuickItem *probe : {titleBar, behind}) {
        probe->setParentItem(ui.window->contentItem());
        // Raises the probes above ordinary page content, so a press that misses one was taken by
        // something higher still and not by the page.
        probe->setZ(1000);
        probe->setSize({1000, 30});
    }
    // With a height of 30 this probe covers y 5 to 35 and the other 650 to 680. The clicks below,
    // at y 20 and y 665, fall in the middle of each.
    titleBar->setY(5);
    behind->setY(650);

    const QVariantMap notice{{"id", 7}, {"title", "Maintenance"}, {"content", "Tonight."}};
    // Returns the pending task after the dialog has had time to appear. The caller must keep it,
    // since it carries the answer.
    auto openNotice = [&] {
        QCoro::Task<QVariant> shown = Dialogs::instance()->showCommonDialog(
            QStringLiteral("pages/support/NoticeDialog.qml"), {{QStringLiteral("notice"), notice}});
        ui.settle(400);
        return shown;
    };
    auto dialogShown = [&] {
        QQuickItem *dialog = ui.item(QStringLiteral("noticeDialog"));
        return dialog != nullptr && dialog->isVisible();
    };
    // Checks that the dialog is gone before the task is run, so the closing must come from the
    // button and not from collecting the answer. It takes the task by value because a task can
    // only be moved.
    auto result = [&](QCoro::Task<QVariant> shown) {
        ui.settle(400);
        EXPECT_FALSE(dialogShown());
        return test::runTask(std::move(shown), 2000);
    };

    QCoro::Task<QVariant> shown = openNotice();
    ASSERT_TRUE(dialogShown());
    // Both clicks are made while the dialog is open: the first must reach the title bar probe, the
    // second must stop at the barrier.
    QTest::mouseClick(ui.window, Qt::LeftButton, {}, QPoint(500, 20));
    QTest::mouseClick(ui.window, Qt::LeftButton, {}, QPoint(500, 665));
    ui.settle(100);
    EXPECT_EQ(titleBar->property("presses").toInt(), 1);
    EXPECT_EQ(behind->property("presses").toInt(), 0);
    EXPECT_TRUE(dialogShown()) << "a tap on the barrier does not close it";

    // Only its two buttons put it away: no close mark, and Escape does nothing.
    EXPECT_EQ(ui.item(QStringLiteral("noticeClose")), nullptr);
    QTest::keyClick(ui.window, Qt::Key_Escape);
    ui.settle(400);
    EXPECT_TRUE(dialogShown()) << "Escape does not close it";

    QMetaObject::invokeMethod(ui.item(QStringLiteral("noticeViewAll")), "clicked");
    EXPECT_EQ(result(std::move(shown)).value_or(QVariant()).toString(), QStringLiteral("viewAll"));

    // The first task was moved away, so the variable can take a new one. A second dialog is needed
    // because each button closes it with its own answer.
    shown = openNotice();
    ASSERT_TRUE(dialogShown());
    QMetaObject::invokeMethod(ui.item(QStringLiteral("noticeDontShowAgain")), "clicked");
    EXPECT_EQ(result(std::move(shown)).value_or(QVariant()).toString(), QStringLiteral("dismiss"));
    // create() leaves ownership with the caller, and setParentItem() sets only the visual parent,
    // so the probes are deleted here while the window still exists.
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
    // Focus and blur are reported to the page state directly, so the result does not hang on
    // whether the platform really activates the window.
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
    // There is no settle between hiding the module and this read, so the step has to stop at once
    // and not at some later tick.
    EXPECT_FALSE(step->property("running").toBool());
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.problems().join('\n').toStdString();
}

// Texts from the panel are drawn as their text: an application name with
// image markup in the page's title, and a plan figure in its tool tip, load
// no file of this machine and fetch nothing.
TEST(DashboardSmoke, PanelTextsWithImageMarkupInTheTitleAndATipAreShownAsText) {
    // Declared outside both windows so that it outlives them. Its fetch count is read once at the
    // end and covers the title and the tip together.
    test::MarkupCanary canary;
    ASSERT_TRUE(canary.ready());
    const QString markup = canary.markup();
    {
        test::DashboardUi ui;
        // Set before open(), so the title is built with the markup from the start.
        ui.services.page.appName = [markup] { return markup; };
        ASSERT_TRUE(ui.open(1280, 800, false));
        ui.clock.advance(Clock::Duration(600));
        ui.settle(100);
        QQuickItem *title = ui.item(QStringLiteral("pageTitle"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->property("text").toString(), markup);
        // The text property holds the raw string however it is drawn, so equality alone proves
        // little. The height limit catches a title that grew because the markup was laid out as an
        // image.
        EXPECT_LT(title->implicitHeight(), 200);
        EXPECT_TRUE(ui.problems().isEmpty()) << ui.problems().join('\n').toStdString();
    }
    test::QmlUi ui;
    // The markup becomes a QML string literal by way of JSON, which escapes its quotes and
    // backslashes. An array holding a"b is written as ["a\"b"], and cutting the first and last
    // character leaves "a\"b".
    const QByteArray document =
        "import QtQuick\nimport QtQuick.Controls\nimport Kerravo.Ui\n"
        "ApplicationWindow { width: 600; height: 400; visible: true\n"
        "  PlainToolTip { objectName: \"tip\"; visible: true; text: " +
        QJsonDocument(QJsonArray{markup}).toJson(QJsonDocument::Compact).mid(1).chopped(1) + " } }";
    ASSERT_NE(ui.openDocument(document), nullptr) << ui.report();
    // Frames are rendered before the checks so that a tip that did treat its text as markup has
    // had time to ask for the image.
    test::renderFrames(300);
    auto *tip = ui.window->findChild<QObject *>(QStringLiteral("tip"));
    ASSERT_NE(tip, nullptr);
    // The tip is a popup and not itself the drawn text, so text and height are read from its
    // content item.
    auto *content = tip->property("contentItem").value<QQuickItem *>();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->property("text").toString(), markup);
    EXPECT_LT(content->implicitHeight(), 200);
    EXPECT_EQ(canary.fetches, 0);
}
