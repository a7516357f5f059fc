// The shell's decisions, without a screen.

#include "l10n/message_lookup.h"
#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/preferences.h"
#include "state/providers/provider_container.h"
#include "support/manual_clock.h"
#include "ui/shell/app_frame.h"
#include "ui/shell/application_root_state.h"
#include "ui/shell/local_ip.h"
#include "ui/shell/message_manager.h"
#include "ui/shell/navigation.h"
#include "ui/shell/router.h"
#include "ui/shell/session_state.h"
#include "ui/shell/splash_state.h"
#include "ui/shell/title_bar_state.h"

#include "support/run_task.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace kerravo;
using namespace std::chrono_literals;

TEST(AppFrame, TextScaleIsClampedAndThePlatformFactorNeverShrinksText) {
    struct Case {
        bool enable;
        double scale;
        double platform;
        double expected;
    };
    // With the user's own scale off, the platform factor is held between 1.0 and 1.4: 0.9 is
    // raised to 1.0, 1.6 cut to 1.4, 1.2 passes. With it on, the platform factor plays no part:
    // 0.5 is raised to 0.8 although the platform says 2.0. A scale that is not a number falls back
    // to 1.0.
    const Case cases[] = {
        {false, 1.0, 0.9, 1.0}, {false, 1.0, 1.6, 1.4}, {false, 1.0, 1.2, 1.2},
        {true, 0.5, 2.0, 0.8},  {true, 1.1, 0.5, 1.1},  {true, NAN, 1.0, 1.0},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(effectiveTextScale({c.enable, c.scale}, c.platform), c.expected)
            << c.enable << " " << c.scale << " " << c.platform;

    AppFrame frame;
    QSignalSpy changed(&frame, &AppFrame::textScaleChanged);
    frame.setPlatformTextScale(0.9); // still 1.0: no change reported
    EXPECT_EQ(changed.count(), 0);
    frame.setPlatformTextScale(1.6);
    // The signal reports the effective scale, not the input: 1.6 is clamped to 1.4, which differs
    // from 1.0, so this one call is announced.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_DOUBLE_EQ(frame.textScale(), 1.4);
}

TEST(AppFrame, ATopPaddingAboveThirtyPercentOfTheHeightBecomesTwenty) {
    // The limit is strict: 31 of 100 is above 30 percent and is replaced, while exactly 30
    // percent, here 30 of 100 and below 210 of 700, is kept as it is.
    EXPECT_DOUBLE_EQ(adjustedTopPadding(31, 100), 20);
    EXPECT_DOUBLE_EQ(adjustedTopPadding(30, 100), 30);
    EXPECT_DOUBLE_EQ(adjustedTopPadding(0, 100), 0);
    EXPECT_DOUBLE_EQ(adjustedTopPadding(210, 700), 210);
}

TEST(Navigation, WidthThresholdsPickTheViewModeAndTheItemSet) {
    // Both limits belong to the smaller class: 600 is still mobile and 1200 still laptop. A width
    // that is not a number takes the desktop side in both functions.
    EXPECT_EQ(navigationItemModeForWidth(600), NavigationItemMode::mobile);
    EXPECT_EQ(navigationItemModeForWidth(601), NavigationItemMode::desktop);
    EXPECT_EQ(navigationItemModeForWidth(NAN), NavigationItemMode::desktop);
    EXPECT_EQ(viewModeForWidth(1200), ViewMode::laptop);
    EXPECT_EQ(viewModeForWidth(1201), ViewMode::desktop);
    EXPECT_EQ(viewModeForWidth(380), ViewMode::laptop); // the desktop never selects mobile
    EXPECT_EQ(viewModeForWidth(NAN), ViewMode::desktop);
}

namespace {
// Two overloads bring the typed catalogue items and the model's QVariant maps to the same label
// texts, so the tests can compare either with one plain list.
QStringList labels(const QList<NavigationItem> &items) {
    QStringList out;
    for (const NavigationItem &i : items)
        out << enumJsonText(i.label);
    return out;
}
QStringList labels(const QVariantList &items) {
    QStringList out;
    for (const QVariant &i : items)
        out << i.toMap().value(QStringLiteral("label")).toString();
    return out;
}
} // namespace

TEST(Navigation, ItemSetsFollowTheCatalogueAndItsConditions) {
    // With both conditions met, the catalogue holds every item, and the mode then picks from it.
    // The sets overlap: requests, connections and logs are in desktop and in more, but resources
    // only in more.
    const auto all = AppNavigation::getItems(true, true);
    EXPECT_EQ(labels(currentNavigationItems(all, NavigationItemMode::desktop)),
              (QStringList{"dashboard", "proxies", "website", "mine", "requests", "connections", "logs"}));
    EXPECT_EQ(labels(currentNavigationItems(all, NavigationItemMode::mobile)),
              (QStringList{"dashboard", "proxies", "website", "mine"}));
    EXPECT_EQ(labels(currentNavigationItems(all, NavigationItemMode::more)),
              (QStringList{"requests", "connections", "resources", "logs"}));

    // The conditions take items out of the catalogue itself, before a mode is applied, so no mode
    // can bring them back.
    const auto noLogsNoProxies = AppNavigation::getItems(false, false);
    for (auto mode : {NavigationItemMode::desktop, NavigationItemMode::mobile, NavigationItemMode::more}) {
        const QStringList set = labels(currentNavigationItems(noLogsNoProxies, mode));
        EXPECT_FALSE(set.contains("logs"));
        EXPECT_FALSE(set.contains("proxies"));
    }
    // The arguments are whether initialisation is done, whether there are groups and whether there
    // are profiles. Groups without profiles therefore show nothing here, and profiles without
    // groups show nothing two lines on.
    EXPECT_FALSE(showProxiesItem(false, true, false)); // before initialisation: profiles decide
    EXPECT_TRUE(showProxiesItem(false, false, true));
    EXPECT_FALSE(showProxiesItem(true, false, true)); // after it: groups only
    EXPECT_TRUE(showProxiesItem(true, true, false));
}

TEST(Navigation, EveryItemNamesTheCatalogueKeyOfItsTitleInEveryLanguage) {
    MessageLookup lookup;
    for (const char *locale : {"en", "zh_CN", "ja", "ru"}) {
        // The model is not handed this lookup, yet its titles must follow it: loading switches the
        // language for both. The model is made after the load so that its titles are in the
        // language under test.
        lookup.load(QString::fromLatin1(locale));
        NavigationModel model(nullptr, nullptr);
        model.setViewWidth(1200);
        const QVariantList items = model.items();
        // An empty list would let the loop below pass without comparing anything.
        ASSERT_FALSE(items.isEmpty());
        for (const QVariant &v : items) {
            const QVariantMap item = v.toMap();
            EXPECT_EQ(lookup.message(item.value(QStringLiteral("titleKey")).toString()),
                      item.value(QStringLiteral("title")).toString())
                << locale << " " << item.value(QStringLiteral("label")).toString().toStdString();
        }
    }
    // The language outlives this test, and others compare English titles such as "Mine", so
    // English is put back.
    lookup.load(QStringLiteral("en"));
}

TEST(Navigation, CurrentIndexIsTheLastItemWithTheLabelOrZero) {
    NavigationModel model;
    model.setViewWidth(1000);
    model.setPageLabel("logs");
    // At width 1000 the desktop set applies; its seven items end with logs, hence index 6.
    EXPECT_EQ(model.currentIndex(), 6);
    // A page change alone does not announce new items: the frame would
    // rebuild every page (and drop what they hold) on each navigation.
    QSignalSpy items(&model, &NavigationModel::itemsChanged);
    model.setPageLabel("proxies");
    model.setPageLabel("logs");
    EXPECT_EQ(items.count(), 0);
    // A window 600 wide or less offers the mobile set in its rail (the rest
    // moves to the tools page's "More Features"); a page no item carries
    // gives index 0, and no page is rebuilt.
    QSignalSpy rebuilt(&model, &NavigationModel::pageItemsChanged);
    // The label stays logs, but the mobile set has no such item, so only the index falls to 0.
    model.setViewWidth(600);
    EXPECT_EQ(labels(model.items()), (QStringList{"dashboard", "proxies", "website", "mine"}));
    EXPECT_EQ(model.currentIndex(), 0);
    EXPECT_EQ(rebuilt.count(), 0);
    model.setViewWidth(601);
    EXPECT_EQ(model.items().size(), 7);
    // Here select takes an index into the mobile set of four, where 3 is mine; after the select,
    // the label carries the choice.
    model.setViewWidth(420);
    model.select(3);
    EXPECT_EQ(model.pageLabel(), "mine");
    EXPECT_EQ(model.items()[3].toMap()["title"].toString(), "Mine");
    // A page whose family is in the build opens its own document.
    EXPECT_FALSE(model.items()[0].toMap()["placeholder"].toBool());
    EXPECT_TRUE(model.items()[0].toMap()["url"].toUrl().path().endsWith("pages/dashboard/DashboardPage.qml"));
}

TEST(Navigation, TheLogsOrProxiesEntryComingAndGoingKeepsEveryPageAndTheOneOnScreen) {
    struct Case {
        // Pointers to the setter and getter let the same steps run for both switches.
        const char *entry;
        void (NavigationModel::*set)(bool);
        bool (NavigationModel::*get)() const;
    } cases[] = {{"logs", &NavigationModel::setOpenLogs, &NavigationModel::openLogs},
                 {"proxies", &NavigationModel::setShowProxies, &NavigationModel::showProxies}};
    for (const Case &c : cases) {
        NavigationModel model;
        model.setViewWidth(1000);
        model.setPageLabel("mine");
        // A copy from before any switch, compared by value later: the page list must stay equal,
        // not just as long.
        const QVariantList pages = model.pageItems();
        const auto labelAt = [&](int i) {
            // value() gives an empty QVariant for an index out of range, so a wrong page index
            // shows up as an empty label and a failed comparison, not as a crash.
            return model.pageItems().value(i).toMap().value("label").toString();
        };
        EXPECT_EQ(labelAt(model.pageIndex()), "mine");
        QSignalSpy rebuilt(&model, &NavigationModel::pageItemsChanged);
        QSignalSpy entries(&model, &NavigationModel::itemsChanged);
        // Both entries start switched on, so false, true, false is a real change at each step.
        // That is why exactly three entry signals are expected below.
        for (const bool on : {false, true, false}) {
            (model.*c.set)(on);
            ASSERT_EQ((model.*c.get)(), on);
            // The side bar's entries follow the switch; the pages and the one on
            // screen (with the settings open on it) stay.
            EXPECT_EQ(model.items().size(), on ? 7 : 6) << c.entry;
            EXPECT_EQ(model.pageItems(), pages) << c.entry;
            EXPECT_EQ(labelAt(model.pageIndex()), "mine") << c.entry;
            EXPECT_EQ(model.pageLabel(), "mine");
        }
        EXPECT_EQ(entries.count(), 3) << c.entry;
        EXPECT_EQ(rebuilt.count(), 0) << c.entry;
        // Each entry of the side bar has its page.
        for (int i = 0; i < model.items().size(); ++i) {
            // The loop ends with the entry off: the side bar has six rows while the page list is
            // unchanged, so the two indices need not agree. The page is therefore checked by its
            // label, not by its number.
            model.select(i);
            EXPECT_EQ(labelAt(model.pageIndex()), model.items()[i].toMap()["label"].toString());
        }
    }
}

namespace {
// A global state and its providers, as the window's view models see them.
struct ProvidersFixture {
    // The order of the members matters: each is initialised from those above it, and they are
    // destroyed in reverse, so the providers go first and the directory last.
    QTemporaryDir dir;
    ManualClock clock;
    Debouncer debouncer{&clock};
    Preferences preferences{dir.filePath(QStringLiteral("prefs.json"))};
    GlobalState gs{preferences, &clock, &debouncer};
    // A pointer, because the container is built in the constructor's body, after the state has its
    // config and application state.
    std::unique_ptr<ProviderContainer> providers;
    ProvidersFixture() {
        gs.setConfig(Config{});
        gs.setAppState(AppState{});
        providers = std::make_unique<ProviderContainer>(gs, &clock);
    }
};
} // namespace

TEST(Navigation, TheModelFollowsThePageLabelTheViewSizeAndTheSettingsThroughTheProviders) {
    ProvidersFixture f;
    ProviderContainer &p = *f.providers;
    p.appSettingProvider().updateState([](AppSettingProps s) {
        s.openLogs = true;
        return s;
    });
    // One profile is enough to show the proxies item while initialisation is not done. Together
    // with openLogs it gives the full desktop set of seven expected below.
    p.profilesProvider().setValue({Profile{}});
    AppFrame frame;
    frame.setProviders(&p);
    NavigationModel model(nullptr, &p);

    // The size is reported after the model was made, so the model has to follow the provider and
    // not just read it once.
    frame.reportViewSize(1000, 680);
    EXPECT_EQ(p.viewSizeProvider().state(), QSizeF(1000, 680));
    EXPECT_EQ(model.items().size(), 7);
    EXPECT_EQ(p.viewModeProvider().state(), ViewMode::laptop);
    // Eight and not seven: this provider holds the catalogue before a mode is applied, resources
    // included.
    EXPECT_EQ(p.navigationItemsStateProvider().state().value.size(), 8); // the whole catalogue

    // Selecting an item is a page change for the whole system, and a page
    // change from elsewhere moves the model.
    model.select(1);
    // The model writes its selection to the shared provider; the next lines go the other way and
    // expect the model to follow.
    EXPECT_EQ(p.currentPageLabelProvider().state(), PageLabel::proxies);
    p.currentPageLabelProvider().setValue(PageLabel::logs);
    EXPECT_EQ(model.currentIndex(), 6);
    // A width of 300 would leave the mobile set of four if the model still used it.
    model.setViewWidth(300); // the providers are the inputs now
    EXPECT_EQ(model.items().size(), 7);

    // Turning openLogs off leaves logs offered nowhere; the label no item
    // carries gives index 0.
    auto offered = [&p](NavigationItemMode mode) {
        // The provider's state is read anew on each call, so the same helper serves before and
        // after a setting changes.
        return labels(currentNavigationItems(p.navigationItemsStateProvider().state().value, mode));
    };
    EXPECT_TRUE(offered(NavigationItemMode::more).contains("logs"));
    p.appSettingProvider().updateState([](AppSettingProps s) {
        s.openLogs = false;
        return s;
    });
    for (auto mode : {NavigationItemMode::desktop, NavigationItemMode::mobile, NavigationItemMode::more})
        EXPECT_FALSE(offered(mode).contains("logs"));
    EXPECT_EQ(model.currentIndex(), 0);

    // Before initialisation the profiles decide the proxies item, after it the groups.
    p.initProvider().setValue(true);
    // There are no groups here, so once initialisation is done the item goes although the profile
    // is still there.
    EXPECT_FALSE(offered(NavigationItemMode::desktop).contains("proxies"));
    frame.reportViewSize(1300, 700);
    EXPECT_EQ(p.viewModeProvider().state(), ViewMode::desktop);
    // The desktop set of seven without logs and proxies leaves five.
    EXPECT_EQ(model.items().size(), 5);
}

TEST(Router, SessionGuardsHomeAndSplashAndUnknownNamesOpenLogin) {
    struct Case {
        const char *name;
        bool loggedIn;
        const char *served;
    };
    // Home and splash need a session and otherwise become the login page; register and
    // forgot-password open without one. Names are matched exactly, letter case included, so
    // "/HOME" and the misspelt "/hmoe" open login even with a session.
    const Case cases[] = {
        {"/home", true, "/home"},          {"/home", false, "/login"},
        {"/splash", true, "/splash"},      {"/splash", false, "/login"},
        {"/register", false, "/register"}, {"/forgot-password", false, "/forgot-password"},
        {"/hmoe", true, "/login"},         {"", true, "/login"},
        {"/HOME", true, "/login"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(routePage(c.name, c.loggedIn).name, c.served) << c.name << " " << c.loggedIn;
    EXPECT_EQ(routePage("/home", true), homeRoute(true));
}

TEST(Router, TheFirstPageFollowsTheSession) {
    // Declared before the router that holds a pointer to it, so it is destroyed after it.
    SessionState session(nullptr);
    Router router(&session, nullptr);
    QSignalSpy changed(&router, &Router::homeChanged);
    EXPECT_EQ(router.homeName(), "/login");
    EXPECT_TRUE(router.homeUrl().toString().endsWith("pages/account/LoginPage.qml"));
    session.setLoggedIn(true);
    // One session change gives one signal; the views depend on it to swap the first page. The
    // count is 2 after the way back.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(router.homeName(), "/home");
    EXPECT_TRUE(router.homeUrl().toString().endsWith("shell/HomeFrame.qml"));
    session.setLoggedIn(false);
    EXPECT_EQ(router.homeName(), "/login");
    EXPECT_EQ(changed.count(), 2);
}

TEST(Splash, NavigatesAfterThreeSecondsUnlessLeftBefore) {
    ManualClock clock;
    SplashState splash(&clock, nullptr);
    QSignalSpy home(&splash, &SplashState::navigateHome);
    splash.setUp();
    splash.setUp(); // set-up runs once
    clock.advance(2999ms);
    EXPECT_EQ(home.count(), 0);
    clock.advance(1ms);
    // Exactly one: had the second set-up started a timer of its own, the signal would come twice.
    EXPECT_EQ(home.count(), 1);

    SplashState left(&clock, nullptr);
    QSignalSpy leftHome(&left, &SplashState::navigateHome);
    left.setUp();
    clock.advance(1s);
    left.dispose();
    // This runs to six seconds after set-up, well past the three, so a timer that dispose had left
    // running would have fired.
    clock.advance(5s);
    EXPECT_EQ(leftHome.count(), 0);

    // The logo grows from 100 to 120 somewhere above 650 and no later than 700.
    EXPECT_EQ(SplashState::logoSize(650), 100);
    EXPECT_EQ(SplashState::logoSize(700), 120);
}

namespace {
struct FakeWindow final : WindowControl {
    // An empty value plays a window that cannot say whether it is maximised.
    std::optional<bool> maximized = false;
    bool onTop = false;
    bool fullScreen = false;
    int drags = 0, minimizes = 0;
    std::optional<bool> isMaximized() override { return maximized; }
    // Maximise and restore change what isMaximized answers, so the bar can read back the effect of
    // its own call.
    void maximize() override { maximized = true; }
    void restore() override { maximized = false; }
    void minimize() override { ++minimizes; }
    std::optional<bool> isAlwaysOnTop() override { return onTop; }
    void setAlwaysOnTop(bool value) override { onTop = value; }
    bool isFullScreen() override { return fullScreen; }
    void startDragging() override { ++drags; }
};
} // namespace

TEST(TitleBar, ButtonsDriveTheWindowAndTheirFlags) {
    FakeWindow window;
    window.maximized = true; // maximised by other means: the bar does not know
    TitleBarState bar(&window, nullptr);
    EXPECT_FALSE(bar.isMaximized());
    // The toggle goes by the window's answer, not by the bar's flag. The flag is false here, so
    // going by it would maximise again and leave the window as it was.
    bar.toggleMaximize(); // a double click on a maximised window restores it
    EXPECT_FALSE(*window.maximized);
    EXPECT_FALSE(bar.isMaximized());
    EXPECT_EQ(bar.maximizeIcon(), "crop_square");
    bar.toggleMaximize();
    EXPECT_TRUE(bar.isMaximized());
    EXPECT_EQ(bar.maximizeIcon(), "filter_none");

    bar.toggleAlwaysOnTop();
    EXPECT_TRUE(bar.isPinned());
    bar.toggleAlwaysOnTop();
    EXPECT_FALSE(bar.isPinned());
    EXPECT_FALSE(window.onTop);

    bar.startDrag();
    window.fullScreen = true;
    bar.startDrag();
    // The second drag is not passed on: a full-screen window is not moved.
    EXPECT_EQ(window.drags, 1);

    // No answer from the window: it is left alone and the flag refreshed.
    window.maximized = std::nullopt;
    bar.toggleMaximize();
    // Either maximise or restore would have put a value here, so an empty one proves that neither
    // was called. The bar's flag was true before and now drops to false.
    EXPECT_FALSE(window.maximized.has_value());
    EXPECT_FALSE(bar.isMaximized());
}

TEST(TitleBar, CloseButtonAndShortcutShareTheOneCloseRequest) {
    int requests = 0;
    // The close request is one object for the whole process, and this handler refers to a local
    // variable. It has to be taken off again before the test ends, or a later request would write
    // to a dead variable.
    CloseRequest::instance()->setHandler([&] { ++requests; });
    FakeWindow window;
    TitleBarState bar(&window, nullptr);
    bar.close();
    CloseRequest::instance()->request(); // what Ctrl+W runs
    EXPECT_EQ(requests, 2);
    CloseRequest::instance()->setHandler({});
}

TEST(MessageOverlay, MessagesShowOneAtATimeForThreeSecondsInArrivalOrder) {
    ManualClock clock;
    MessageManager manager(&clock, nullptr);
    manager.addMessage("one");
    manager.addMessage("two");
    manager.addMessage("three");
    QStringList shown;
    auto current = [&] { return manager.hasMessage() ? manager.currentText() : QString("-"); };
    for (int i = 0; i < 10; ++i) {
        // The sample is taken before the clock moves, so the samples are at 0 to 9 seconds. At 3
        // seconds "two" is already up, and three messages of three seconds leave nothing at 9.
        shown << current();
        clock.advance(1s);
    }
    EXPECT_EQ(shown, (QStringList{"one", "one", "one", "two", "two", "two", "three", "three", "three", "-"}));
    EXPECT_EQ(manager.messages().size(), 0);
}

TEST(MessageOverlay, ClosingShowsTheNextAtOnceWithItsFullTime) {
    ManualClock clock;
    MessageManager manager(&clock, nullptr);
    manager.addMessage("first");
    manager.addMessage("second");
    clock.advance(1s);
    // Kept because currentId moves on to the second message with the dismissal.
    const QString firstId = manager.currentId();
    manager.dismissMessage(firstId);
    EXPECT_EQ(manager.currentText(), "second");
    // A late second close carries the old id, so it must not take away the message now on screen.
    manager.dismissMessage(firstId); // already gone: nothing changes
    EXPECT_EQ(manager.currentText(), "second");
    // The second message came up at 1 second and stays until 4. If the first one's timer still
    // counted, it would go at 3 seconds, before this advance ends.
    clock.advance(2999ms);
    EXPECT_EQ(manager.currentText(), "second");
    clock.advance(1ms);
    EXPECT_FALSE(manager.hasMessage());
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // The card takes the width it is given, up to 500.
    EXPECT_EQ(MessageManager::cardWidth(800), 500);
    EXPECT_EQ(MessageManager::cardWidth(356), 356);
}

TEST(MessageOverlay, ReleaseCancelsTimersAndIdsAreVersionFourUuids) {
    ManualClock clock;
    {
        MessageManager manager(&clock, nullptr);
        EXPECT_EQ(MessageManager::current(), &manager);
        // The manager is released with one message on screen and one waiting. A timer left on the
        // clock, which lives longer, would call into a destroyed object.
        manager.addMessage("a");
        manager.addMessage("b");
    }
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // The manager makes itself the current one and withdraws on release, so that showAppMessage
    // finds no overlay instead of a dangling pointer.
    EXPECT_EQ(MessageManager::current(), nullptr);
    showAppMessage("nobody listens"); // no overlay: ignored

    // The third group starts with the version, 4, and the fourth with the variant, one of 8, 9, a
    // or b. The anchors also rule out upper case and the braces that QUuid adds by default.
    const QRegularExpression uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    QSet<QString> seen;
    for (int i = 0; i < 64; ++i) {
        const QString id = newMessageId();
        EXPECT_TRUE(uuid.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    // A set drops duplicates, so 64 entries mean that no id came twice.
    EXPECT_EQ(seen.size(), 64);
}

TEST(LocalIp, PreferredNamesFirstThenIpv4AndTheFirstAddressIpv4First) {
    const QHostAddress v4a("192.168.1.20"), v4b("10.0.0.5"), v6("2001:db8::1");
    // Wi-Fi 2 wins by its name although only eth1 has IPv4.
    EXPECT_EQ(detectLocalIp({{"eth1", {v4a}}, {"Wi-Fi 2", {v6}}}), "2001:db8::1");
    // Among equals, the one with IPv4 first; its IPv4 address first.
    EXPECT_EQ(detectLocalIp({{"docker0", {v6}}, {"enp3s0", {v6, v4b}}}), "10.0.0.5");
    // Otherwise their order; interfaces without addresses are skipped.
    EXPECT_EQ(detectLocalIp({{"wlan0", {}}, {"eth1", {v4a}}, {"eth2", {v4b}}}), "192.168.1.20");
    // Without any address the answer is an empty string, so callers need no separate check for a
    // missing interface.
    EXPECT_EQ(detectLocalIp({{"en0", {}}}), "");
    EXPECT_EQ(detectLocalIp({}), "");
    // The name is compared without regard to letter case but as a whole: "eth01" merely begins
    // with eth0 and does not count.
    EXPECT_TRUE(isPreferredInterfaceName("ETH0"));
    EXPECT_FALSE(isPreferredInterfaceName("eth01"));
}

TEST(Connectivity, ConnectionsCloseOnlyWithoutAVpnAndEveryOtherStepRuns) {
    int closes = 0, refreshes = 0, checks = 0, resets = 0;
    // The callbacks are matched by position: close connections, refresh, check, reset.
    ConnectivityReaction reaction{[&] { ++closes; }, [&] { ++refreshes; }, [&] { ++checks; },
                                  [&] { ++resets; }};
    // A VPN anywhere in the list holds back the close, even next to Wi-Fi.
    reaction.handle({ConnectivityResult::wifi, ConnectivityResult::vpn});
    EXPECT_EQ(closes, 0);
    reaction.handle({ConnectivityResult::wifi});
    EXPECT_EQ(closes, 1);
    // Two changes were handled, so each of the other three steps has run twice, also on the change
    // with the VPN.
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(resets, 2);
}

TEST(ApplicationRoot, CleanUpIsRegisteredAtSetUpOnceAndRunsAtExit) {
    // Declared outside the inner scope, as the registry and the counter must outlive the root.
    ExitCleanups cleanups;
    int closes = 0;
    {
        ApplicationRootState root(
            &cleanups, [&] { ++closes; }, nullptr);
        // Construction registers nothing; only set-up does, and the second call adds no second
        // entry.
        EXPECT_EQ(cleanups.size(), 0);
        root.setUp();
        root.setUp();
        EXPECT_TRUE(cleanups.contains(ApplicationRootState::cleanupName));
        EXPECT_EQ(cleanups.size(), 1);
    } // the root is never released before the exit; even so the task stays usable
    // The root is gone by now, so the registered task must not reach through it; it still calls
    // the close callback once.
    kerravo::test::runTask(cleanups.runAll());
    EXPECT_EQ(closes, 1);
    // Running the tasks also empties the registry.
    EXPECT_EQ(cleanups.size(), 0);
}
