// The node picker on the manual clock: which groups become tabs, paging and
// search, the batch delay test, and the choice of a node.

#include "../state/provider_fixture.h"

#include "models/delay.h"
#include "runtime/event_bus.h"
#include "support/snack_spy.h"
#include "ui/pages/dashboard/proxy_selector_state.h"

#include <QCoreApplication>
#include <QSignalSpy>

using namespace kerravo;
using namespace std::chrono_literals;

namespace {

// The picker's collaborators write down what they are asked instead of doing it, while the groups,
// mode and delays come from the fixture's providers. Tests move the clock by hand and compare the
// records.
class ProxySelector : public test::ProviderFixture {
protected:
    // The process-wide bus (its header cannot sit beside the providers').
    EventBus &bus = EventBus::instance();
    // One list for three functions, so a comparison checks their order as well as their arguments.
    QStringList calls;
    QList<QStringList> tested;
    QStringList logs;
    std::vector<std::pair<int, bool>> batchEvents; // (names, completed)
    // Only the batch callback is filled in; the two beside it stay empty. Held as a member, so
    // listening lasts as long as the test.
    std::shared_ptr<void> batchWatch =
        listenProxySelectorEvents(bus, {{},
                                        [this](const QStringList &names, bool completed) {
                                            batchEvents.emplace_back(int(names.size()), completed);
                                        },
                                        {}});
    // Each test of the core takes this long on the clock.
    Clock::Duration testTakes{0};

    ProxySelectorCollaborators collaborators() {
        return ProxySelectorCollaborators{
            .providers = p.get(),
            .clock = &clock,
            .bus = &bus,
            .changeProxy = [this](QString g, QString n) -> QCoro::Task<> {
                calls << QStringLiteral("changeProxy %1 %2").arg(g, n);
                co_return;
            },
            .changeProxyDebounce =
                [this](QString g, QString n) {
                    calls << QStringLiteral("changeProxyDebounce %1 %2").arg(g, n);
                },
            .testProxyDelays = [this](QStringList names) -> QCoro::Task<> {
                // Noted before the sleep, so a batch is visible as soon as it starts. With
                // testTakes at zero the task ends without suspending.
                tested << names;
                if (testTakes.count() > 0)
                    co_await clock.sleep(testTakes);
            },
            .updateSelectedMap =
                [this](QString g, QString n) {
                    calls << QStringLiteral("updateSelectedMap %1 %2").arg(g, n);
                },
            .log = [this](const QString &line) { logs << line; },
        };
    }

    void setGroups(QList<Group> groups) { p->groupsProvider().setValue(std::move(groups)); }
    void setMode(Mode mode) {
        p->patchClashConfigProvider().updateState([mode](const ClashConfig &c) {
            ClashConfig next = c;
            next.mode = mode;
            return std::optional<ClashConfig>(next);
        });
    }
    static Group nodes(const QString &name, int count) {
        QStringList members;
        // Three padded digits make counts by prefix easy: nodes("Big", 120) gives Big-000 to
        // Big-119, of which a hundred contain Big-0.
        for (int i = 0; i < count; ++i)
            members << QStringLiteral("%1-%2").arg(name).arg(i, 3, 10, QLatin1Char('0'));
        return group(name, GroupType::Selector, members);
    }
    // Bus events arrive through the event loop.
    static void deliver() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    static QStringList names(ProxySelectorState &s) {
        QStringList out;
        for (const ProxySelectorCell &c : s.nodes()->cells())
            out << (c.loadMore ? QStringLiteral("<more>") : c.name);
        return out;
    }
};

} // namespace

TEST_F(ProxySelector, SpecialHiddenAndEmptyGroupsGetNoTabAndTenAtMost) {
    // The special names are dropped whatever their case, and so are the hidden and the empty
    // group. Eleven ordinary groups follow, one more than the limit, so G10 is cut.
    QList<Group> groups{group("GLOBAL", GroupType::Selector, {"a"}),
                        group("direct", GroupType::Selector, {"a"}),
                        group("Reject", GroupType::Selector, {"a"}),
                        group("global", GroupType::Selector, {"a"}),
                        group("Hidden", GroupType::Selector, {"a"}, std::nullopt, true),
                        group("Empty", GroupType::Selector, {})};
    for (int i = 0; i < 11; ++i)
        groups << group(QStringLiteral("G%1").arg(i), GroupType::Selector, {"a"});
    setGroups(groups);
    ProxySelectorState s(collaborators());
    s.setInitialGroupName(QStringLiteral("G4"));
    s.setUp();
    ASSERT_EQ(s.tabs().size(), 10);
    EXPECT_EQ(s.tabs().first(), QStringLiteral("G0"));
    EXPECT_EQ(s.tabs().last(), QStringLiteral("G9"));
    // The index counts tabs, not groups: G4 is eleventh in the list but fifth among the tabs.
    EXPECT_EQ(s.currentTab(), 4);
    EXPECT_TRUE(s.showTabBar());

    // A name that is not shown (a hidden group) selects the first tab.
    ProxySelectorState hidden(collaborators());
    hidden.setInitialGroupName(QStringLiteral("Hidden"));
    hidden.setUp();
    EXPECT_EQ(hidden.currentTab(), 0);

    // One shown group: no tab bar; none: the empty state.
    setGroups({group("GLOBAL", GroupType::Selector, {"a"}), group("Only", GroupType::Selector, {"a", "b"})});
    // The picker follows the provider without another setUp(); its tab G4 no longer exists, and it
    // falls to the remaining one.
    EXPECT_FALSE(s.showTabBar());
    EXPECT_TRUE(s.hasGroups());
    EXPECT_EQ(names(s), (QStringList{"a", "b"}));
    setGroups({group("GLOBAL", GroupType::Selector, {"a"})});
    EXPECT_FALSE(s.hasGroups());
    EXPECT_TRUE(s.nodes()->cells().isEmpty());
}

TEST_F(ProxySelector, PagesOfFiftySearchAndTheLoadMoreTile) {
    // The sizes sit around the limits: 120 needs three pages of 50, while 30 and 31 lie on either
    // side of the search bar's threshold.
    setGroups({nodes("Big", 120), nodes("Small", 30), nodes("Edge", 31)});
    ProxySelectorState s(collaborators());
    s.setInitialGroupName(QStringLiteral("Big"));
    s.setUp();
    // The loaded count goes 50, 100, 120: the last page is cut to the 20 nodes left, and the tile
    // goes with it.
    EXPECT_EQ(s.keptNames().size(), 50);
    EXPECT_EQ(s.remaining(), 70);
    EXPECT_EQ(names(s).last(), QStringLiteral("<more>"));
    EXPECT_TRUE(logs.contains(QStringLiteral("[PROXY_SELECTOR] 📊 节点统计: 总数=120, 已加载=50, 剩余=70")));
    s.loadMore();
    EXPECT_EQ(s.remaining(), 20);
    s.loadMore();
    EXPECT_EQ(s.keptNames().size(), 120);
    EXPECT_EQ(s.remaining(), 0);
    EXPECT_FALSE(names(s).contains(QStringLiteral("<more>")));

    // The query is lower case and serves every tab; its count stands above.
    ProxySelectorState q(collaborators());
    q.setUp();
    q.setQuery(QStringLiteral("BIG-0"));
    EXPECT_EQ(q.query(), QStringLiteral("big-0"));
    // Big-000 to Big-099 match, and the matches are paged too: 50 shown, 50 remaining. The text
    // gives all 100.
    EXPECT_EQ(q.foundText(), QStringLiteral("Found 100 nodes"));
    EXPECT_EQ(q.keptNames().size(), 50);
    EXPECT_EQ(q.remaining(), 50);
    q.setQuery(QStringLiteral("big-00"));
    EXPECT_EQ(q.foundText(), QStringLiteral("Found 10 nodes"));
    EXPECT_EQ(q.remaining(), 0);
    q.clearQuery();
    EXPECT_TRUE(q.foundText().isEmpty());

    // The search bar shows above 30 nodes.
    EXPECT_TRUE(q.showSearch());
    q.setCurrentTab(1);
    EXPECT_FALSE(q.showSearch());
    q.setCurrentTab(2);
    EXPECT_TRUE(q.showSearch());
}

TEST_F(ProxySelector, TestAllRunsTheLoadedNodesInBatchesOfFiftyAHundredMillisecondsApart) {
    setGroups({nodes("Big", 120)});
    ProxySelectorState s(collaborators());
    s.setUp();
    s.loadMore(); // 100 loaded
    SnackSpy snack(&s);
    // The time each batch takes keeps the run open until the clock moves, so its middle can be
    // looked at.
    testTakes = 30ms;
    s.testAll();
    deliver();
    EXPECT_TRUE(s.batchTesting());
    // All loaded names are marked from the start, not just the batch of 50 in progress; the 20
    // nodes not yet loaded are left out.
    EXPECT_EQ(s.namesUnderTest().size(), 100);
    ASSERT_EQ(snack.size(), 1);
    EXPECT_EQ(snack[0][0].value<Snack>().text, QStringLiteral("Testing 100 nodes in 2 batches..."));
    ASSERT_EQ(tested.size(), 1);
    EXPECT_EQ(tested[0].size(), 50);
    EXPECT_EQ(tested[0].first(), QStringLiteral("Big-000"));

    // A second run while one is going starts nothing.
    s.testAll();
    clock.advance(30ms); // the first batch ends
    // The pause counts from the end of a batch: the first starts at 0 and ends at 30, the next
    // starts at 130, so 129 still shows one.
    clock.advance(99ms);
    EXPECT_EQ(tested.size(), 1);
    clock.advance(1ms);
    ASSERT_EQ(tested.size(), 2);
    EXPECT_EQ(tested[1].first(), QStringLiteral("Big-050"));
    EXPECT_EQ(tested[1].last(), QStringLiteral("Big-099"));
    clock.advance(30ms);
    deliver();
    EXPECT_FALSE(s.batchTesting());
    EXPECT_TRUE(s.namesUnderTest().isEmpty());
    // One start and one end for the whole run, each with the total of 100, however many batches it
    // took.
    EXPECT_EQ(batchEvents, (std::vector<std::pair<int, bool>>{{100, false}, {100, true}}));

    // Fifty nodes: one batch and its own text.
    setGroups({nodes("Half", 50)});
    snack.clear();
    tested.clear();
    testTakes = 0ms;
    s.testAll();
    ASSERT_EQ(snack.size(), 1);
    EXPECT_EQ(snack[0][0].value<Snack>().text,
              QStringLiteral("Testing all nodes delay, please wait... (50 nodes)"));
    EXPECT_EQ(tested.size(), 1);
}

TEST_F(ProxySelector, ClosingDuringARunEndsItWithOneEndEvent) {
    setGroups({nodes("Big", 150)});
    auto s = std::make_unique<ProxySelectorState>(collaborators());
    s->setUp();
    s->loadMore();
    s->loadMore();
    testTakes = 30ms;
    s->testAll();
    deliver();
    // The first of three batches ends, so the run is closed in the pause before the second.
    clock.advance(30ms);
    s->dispose();
    // Longer than the 100 ms pause, so a run still alive would start its second batch here; the
    // same wait after reset() covers one that outlives the picker.
    clock.advance(200ms);
    s.reset();
    clock.advance(200ms);
    deliver();
    EXPECT_EQ(tested.size(), 1);
    // The end event carries the full 150 though 50 were tested, and comes once although the picker
    // is both disposed and destroyed.
    EXPECT_EQ(batchEvents, (std::vector<std::pair<int, bool>>{{150, false}, {150, true}}));
}

TEST_F(ProxySelector, ASingleTestMarksItsNodeUntilItEnds) {
    setGroups({nodes("G", 3)});
    ProxySelectorState s(collaborators());
    s.setUp();
    testTakes = 50ms;
    s.testNode(QStringLiteral("G-001"));
    deliver();
    EXPECT_TRUE(s.nodes()->cells()[1].testing);
    s.testNode(QStringLiteral("G-001")); // under test: nothing
    clock.advance(50ms);
    deliver();
    EXPECT_EQ(tested, (QList<QStringList>{{"G-001"}}));
    EXPECT_FALSE(s.nodes()->cells()[1].testing);
}

TEST_F(ProxySelector, ChoosingANodeGoesThroughTheControllerAndClosesTheSheet) {
    setGroups(
        {group("GLOBAL", GroupType::Selector, {"P"}), group("P", GroupType::Selector, {"hk", "jp"}, "hk")});
    for (const Mode mode : {Mode::global, Mode::rule}) {
        SCOPED_TRACE(enumJsonText(mode).toStdString());
        setMode(mode);
        calls.clear();
        ProxySelectorState s(collaborators());
        s.setUp();
        QSignalSpy closed(&s, &ProxySelectorState::closeRequested);
        // The core's current member counts while the profile records none.
        EXPECT_TRUE(s.nodes()->cells()[0].selected);
        s.selectNode(QStringLiteral("jp"));
        QStringList expected{"updateSelectedMap P jp", "changeProxyDebounce P jp"};
        // In global mode the GLOBAL group is pointed at P first, at once rather than debounced,
        // and then P at the node. GLOBAL is written although it has no tab.
        if (mode == Mode::global)
            expected = QStringList{"updateSelectedMap GLOBAL P", "changeProxy GLOBAL P"} + expected;
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(closed.size(), 1);
    }
}

TEST_F(ProxySelector, AFailedTestShowsTheIconAloneWhateverItsKind) {
    setGroups({group("Proxy", GroupType::Selector, {"DIRECT", "a", "b", "c", "d"})});
    // Delays are filed by test URL, then by node, so the entries must sit under the URL the picker
    // reads.
    const QString url = p->getRealTestUrlProvider(std::nullopt).state();
    DelayMap delays;
    delays[url]["a"] = 120;
    delays[url]["b"] = DelayEntry(-1, "timeout");
    delays[url]["c"] = DelayEntry(-1, "error");
    delays[url]["DIRECT"] = DelayEntry(-1, "host-not-found");
    delays[url]["d"] = 0; // under test
    p->delayDataSourceProvider().setValue(delays);
    ProxySelectorState s(collaborators());
    s.setUp();
    QStringList texts;
    for (int row = 0; row < s.nodes()->rowCount(); ++row)
        texts << s.nodes()->data(s.nodes()->index(row), ProxySelectorNodes::DelayTextRole).toString();
    // Rows follow the group's order, DIRECT first. Here only the positive delay gives text: 120
    // shows as 120 ms, while -1 with whatever kind and 0 stay blank.
    EXPECT_EQ(texts, (QStringList{"", "120 ms", "", "", ""}));
}
