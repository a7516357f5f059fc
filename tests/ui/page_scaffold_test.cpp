// Search mode of the page scaffold and the back guards it holds.

#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/preferences.h"
#include "state/providers/provider_container.h"
#include "support/manual_clock.h"
#include "ui/shell/title_bar_state.h"
#include "ui/widgets/page_scaffold_state.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;

TEST(PageScaffold, SearchModeIsLeftByBackCloseOnEmptyTextAndANewSearch) {
    BackGuards guards(nullptr);
    PageScaffoldState page(&guards, nullptr);
    page.setPage("logs");
    QStringList searches;
    QObject::connect(&page, &PageScaffoldState::search, [&](const QString &t) { searches << t; });

    page.enterSearch(); // without a search the button is not there: nothing happens
    EXPECT_FALSE(page.inSearchMode());

    page.setSearchable(true);
    page.enterSearch();
    EXPECT_TRUE(page.inSearchMode()); // an empty query counts as present
    page.setSearchText("tcp");
    page.onCloseSearch(); // text present: cleared, search mode stays
    EXPECT_TRUE(page.inSearchMode());
    EXPECT_EQ(page.searchText(), "");
    page.onCloseSearch(); // empty: leaves
    EXPECT_FALSE(page.inSearchMode());
    EXPECT_EQ(searches, (QStringList{"tcp", "", ""}));

    page.enterSearch();
    page.setSearchText("udp");
    page.exitSearch(); // the back button clears and leaves
    EXPECT_FALSE(page.inSearchMode());
    EXPECT_EQ(page.searchText(), "");

    page.enterSearch();
    page.setSearchable(false); // the page hands in no search any more
    EXPECT_FALSE(page.inSearchMode());
    EXPECT_EQ(guards.count("logs"), 0);
}

TEST(BackGuards, OnlyTheVisiblePagesGuardsBlockAndABackRequestLeavesItsSearch) {
    BackGuards guards(nullptr);
    PageScaffoldState logs(&guards, nullptr), requests(&guards, nullptr);
    logs.setPage("logs");
    requests.setPage("requests");
    logs.setSearchable(true);
    requests.setSearchable(true);
    QSignalSpy blocking(&guards, &BackGuards::blockingChanged);

    guards.setVisiblePage("logs");
    logs.enterSearch();
    EXPECT_TRUE(guards.blocking());
    guards.setVisiblePage("requests"); // logs stays in search mode behind
    EXPECT_FALSE(guards.blocking());
    EXPECT_EQ(guards.count("logs"), 1);
    EXPECT_FALSE(guards.handleBack()); // nothing guarded on screen
    EXPECT_TRUE(logs.inSearchMode());

    guards.setVisiblePage("logs");
    EXPECT_TRUE(guards.handleBack()); // consumed: leaves search instead of the page
    EXPECT_FALSE(logs.inSearchMode());
    EXPECT_FALSE(guards.blocking());
    EXPECT_EQ(blocking.count(), 4); // on, off behind, on again, off after the back request

    {
        PageScaffoldState gone(&guards, nullptr);
        gone.setPage("logs");
        gone.setSearchable(true);
        gone.enterSearch();
        EXPECT_EQ(guards.count("logs"), 1);
    } // a page released in search mode takes its guard with it
    EXPECT_EQ(guards.count("logs"), 0);
}

TEST(BackGuards, SearchModeOnScreenBlocksTheWindowsCloseRequest) {
    QTemporaryDir dir;
    ManualClock clock;
    Debouncer debouncer(&clock);
    Preferences preferences(dir.filePath(QStringLiteral("prefs.json")));
    GlobalState gs(preferences, &clock, &debouncer);
    gs.setConfig(Config{});
    gs.setAppState(AppState{});
    ProviderContainer providers(gs, &clock);
    ProviderContainer::setCurrent(&providers);

    BackGuards &guards = *BackGuards::instance();
    PageScaffoldState page(&guards, nullptr);
    page.setPage("connections");
    page.setSearchable(true);
    guards.setVisiblePage("connections");
    page.enterSearch();
    EXPECT_TRUE(providers.backBlockProvider().state());

    // The close request reaches its handler (the controller, which ignores
    // it while blocked) and leaves the page in search mode.
    int closes = 0;
    CloseRequest::instance()->setHandler([&] { ++closes; });
    CloseRequest::instance()->request();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(page.inSearchMode());

    guards.setVisiblePage("logs"); // another page on screen blocks nothing
    EXPECT_FALSE(providers.backBlockProvider().state());
    guards.setVisiblePage("connections");
    EXPECT_TRUE(providers.backBlockProvider().state());
    page.exitSearch();
    EXPECT_FALSE(providers.backBlockProvider().state());

    CloseRequest::instance()->setHandler({});
    guards.setVisiblePage({});
    ProviderContainer::setCurrent(nullptr);
}

TEST(PageScaffold, KeywordsAreAddedOnceAndRemovingTheLastEmptiesTheRow) {
    PageScaffoldState page(BackGuards::instance(), nullptr);
    QSignalSpy changed(&page, &PageScaffoldState::keywordsChanged);
    page.addKeyword("google.com");
    page.addKeyword("google.com");
    EXPECT_EQ(page.keywords(), QStringList{"google.com"});
    page.removeKeyword("google.com");
    EXPECT_TRUE(page.keywords().isEmpty());
    EXPECT_EQ(changed.count(), 2);
}
