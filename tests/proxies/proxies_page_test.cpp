/*
 * Checks the proxies page from its plain rules up to its models, without loading any QML. The rule
 * tests call free functions with small tables; the model tests write to a provider and read the
 * model, or act on the model and read the provider. PageFixture joins the two sides: it owns the
 * provider world, replaces the page's services with recorders for log lines, messages and tip
 * dialogs, and loads English. A test that changes a service calls install() again before it acts
 * on the page. Waiting work is driven by runTask, waitUntil or a turn of the event loop, so
 * effects are compared after they have happened.
 */
#include "core/completion.h"
#include "l10n/message_lookup.h"
#include "models/delay.h"
#include "state/providers/provider_container.h"
#include "state/providers/selected_proxy.h"
#include "support/quiet_services.h"
#include "support/run_task.h"
#include "support/snack_spy.h"
#include "support/state_world.h"
#include "ui/pages/proxies/proxies_page_state.h"
#include "ui/pages/proxies/proxies_rules.h"
#include "ui/pages/proxies/proxies_services.h"
#include "ui/pages/proxies/proxies_style_model.h"
#include "ui/pages/proxies/proxies_tab_model.h"
#include "ui/pages/proxies/proxy_group_grid_model.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;
using kerravo::test::runTask;
using kerravo::test::waitUntil;

namespace {

// The nodes keep the order given, which fixes the row numbers and tab contents the tests compare.
// The running node, now, stays at its default; a test that needs one assigns it afterwards.
Group group(const QString &name, QStringList nodes, GroupType type = GroupType::Selector) {
    Group g;
    g.name = name;
    g.type = type;
    g.hidden = false;
    for (const QString &n : nodes)
        g.all.append(Proxy{n, QStringLiteral("Shadowsocks"), std::nullopt});
    return g;
}

Profile profile(const QString &id, const QString &url, const QString &label = {}) {
    Profile p;
    p.id = id;
    p.url = url;
    // An empty label leaves p.label at its default instead of assigning an empty string.
    if (!label.isEmpty())
        p.label = label;
    return p;
}

// The providers over a fresh configuration, installed as the page's.
struct PageFixture : test::StateWorld {
    // Log lines in the order they came; compared as a whole list or by the last entry.
    QStringList logs;
    // One entry per tip dialog: the title and the message joined by a bar.
    QStringList tips;
    QStringList messages;
    ProxiesPageServices services = test::quiet<ProxiesPageServices>();

    PageFixture() {
        // Answers at once with true, so a run that shows a dialog goes on without a user. The
        // parameters are taken by value because the coroutine frame then holds its own copies;
        // references could dangle once the caller's arguments are gone.
        services.showDialog = [this](QString document, QVariantMap properties) -> QCoro::Task<QVariant> {
            EXPECT_EQ(document, QStringLiteral("widgets/TipDialog.qml"));
            tips << properties.value("title").toString() + "|" + properties.value("message").toString();
            co_return QVariant(true);
        };
        // The loaded language is shared beyond this object, so each fixture sets English again
        // before a test compares texts.
        MessageLookup().load(QStringLiteral("en"));
        // Has to come before the next line, which takes the raw pointer of the container; the
        // services only point at it and the fixture keeps it alive.
        makeProviders();
        services.providers = providers.get();
        services.log = [this](const QString &l) { logs << l; };
        services.showMessage = [this](const QString &m) { messages << m; };
        install();
    }
    // Declared after services, and the providers belong to the base, so on destruction the
    // override ends first, while everything it refers to still exists.
    std::optional<ProxiesServices::Override> installed;
    void install() {
        // Ends the old override before the next one starts, so two are not in force at once.
        installed.reset();
        installed.emplace(services);
    }
    ProviderContainer &p() { return *providers; }
};

struct ShownSnack {
    QString text;
    QColor color;
    int ms;
    QString kind;
};

// Each spy entry is one emission with the Snack as its first argument. The order is kept, so a
// test can check which message came first by its index.
QList<ShownSnack> snacksOf(const SnackSpy &spy) {
    QList<ShownSnack> out;
    for (const auto &args : spy) {
        const Snack s = args[0].value<Snack>();
        out.append({s.text, s.color, s.durationMs, s.kind});
    }
    return out;
}

} // namespace

// Tests both sides of each limit: 499 is good and 500 slow, 799 slow and 800 bad. No value means
// untested, 0 a running test, and -1 a failure. Bad and failed share red, so only the text tells
// them apart. The list text has a space before the unit and the grid text has none.
TEST(ProxiesRules, DelayBandsAndTexts) {
    struct Case {
        DelayEntry delay;
        DelayBand band;
        quint32 color;
        const char *list;
        const char *grid;
    } cases[] = {
        {std::nullopt, DelayBand::untested, 0, "", ""},
        {0, DelayBand::testing, 0, "", ""},
        {-1, DelayBand::failed, delayRed, "Timeout", "Timeout"},
        {1, DelayBand::good, delayGreen, "1 ms", "1ms"},
        {499, DelayBand::good, delayGreen, "499 ms", "499ms"},
        {500, DelayBand::slow, delayOrange, "500 ms", "500ms"},
        {799, DelayBand::slow, delayOrange, "799 ms", "799ms"},
        {800, DelayBand::bad, delayRed, "800 ms", "800ms"},
        // Whatever kind of failure the core names, the user reads "Timeout".
        {{-1, "error"}, DelayBand::failed, delayRed, "Timeout", "Timeout"},
        {{-1, "host-not-found"}, DelayBand::failed, delayRed, "Timeout", "Timeout"},
    };
    for (const Case &c : cases) {
        // Only for the failure message: -2 stands for the case without a value, as no case in the
        // table uses that number.
        const qint64 shown = c.delay.value.value_or(-2);
        EXPECT_EQ(delayBand(c.delay.value), c.band) << shown;
        EXPECT_EQ(bandColor(c.band), c.color) << shown;
        EXPECT_EQ(delayText(c.delay, true), QString::fromUtf8(c.list)) << shown;
        EXPECT_EQ(delayText(c.delay, false), QString::fromUtf8(c.grid)) << shown;
    }
    // The catalogue's text in the current language.
    MessageLookup().load(QStringLiteral("zh_CN"));
    // The text is looked up at each call, so the same value reads differently as soon as the
    // language changes.
    EXPECT_EQ(delayText(-1, true), QStringLiteral("超时"));
    // Going back to English also leaves the shared lookup in English for tests that load no
    // language themselves.
    MessageLookup().load(QStringLiteral("en"));
    EXPECT_EQ(delayText(-1, true), QStringLiteral("Timeout"));
}

// The core reports every failed test as -1 with its kind beside it; the
// delay table keeps the kind, and every chip reads "Timeout".
TEST(ProxiesRules, AFailedDelayFromTheCoreReadsTimeout) {
    MessageLookup().load(QStringLiteral("en"));
    struct Case {
        const char *answer;
        const char *chip;
    } cases[] = {
        {R"({"name": "n", "url": "u", "value": -1, "failure": "timeout"})", "Timeout"},
        {R"({"name": "n", "url": "u", "value": -1, "failure": "error"})", "Timeout"},
        {R"({"name": "n", "url": "u", "value": -1, "failure": "host-not-found"})", "Timeout"},
        // A core that names no kind, or one this client does not know.
        {R"({"name": "n", "url": "u", "value": -1})", "Timeout"},
        {R"({"name": "n", "url": "u", "value": -1, "failure": "later-kind"})", "Timeout"},
        {R"({"name": "n", "url": "u", "value": 120})", "120ms"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        // Follows one answer all the way: from JSON to a Delay, from there into the table, and
        // back out as the text of a chip. The assert stops the case before an unparsed result is
        // dereferenced.
        const auto delay = Delay::fromJson(nlohmann::json::parse(c.answer));
        ASSERT_TRUE(delay) << delay.error().toStdString();
        // The table is keyed by test URL and then by node name, hence "u" before "n" in the
        // lookup. The result is optional, so it is asserted before use.
        const std::optional<DelayMap> table = withDelay(DelayMap{}, *delay);
        ASSERT_TRUE(table);
        EXPECT_EQ(delayText(table->value("u").value("n"), false), QString::fromUtf8(c.chip));
    }
}

TEST(ProxiesRules, NodeLabelsFromTagsOrNamesAndRates) {
    MessageLookup().load(QStringLiteral("en"));
    // The labels have an order of their own, not that of the words: 2倍 stands before vip in the
    // name, yet ×2 comes last. IPLC gives no label when it is read from a name.
    EXPECT_EQ(labelsFromNodeName(QStringLiteral("香港 IPLC 2倍 vip")), (QStringList{"🇭🇰 HK", "⭐ VIP", "×2"}));
    EXPECT_EQ(labelsFromNodeName(QStringLiteral("日本 家宽 流媒体 游戏 专线 SVIP")),
              (QStringList{"🇯🇵 JP", "⭐ VIP", "🏠 Home Network", "📺 Streaming", "🎮 Gaming", "⚡ Dedicated"}));
    // One region at most, the first of the table that the name contains.
    EXPECT_EQ(labelsFromNodeName(QStringLiteral("美国-香港 中转")), QStringList{"🇭🇰 HK"});
    // A name without a known word gives an empty list, not a generic label.
    EXPECT_TRUE(labelsFromNodeName(QStringLiteral("plain-01")).isEmpty());

    // Tags replace what the name would say: this name alone gives HK, VIP and ×2, and none of them
    // appears here. A tag without a sign of its own, such as x, keeps its text behind the generic
    // one.
    EXPECT_EQ(nodeLabelsOf({"IPLC", "Netflix", "x"}, QStringLiteral("香港 IPLC 2倍 vip")),
              (QStringList{"⚡ IPLC", "📺 Netflix", "🏷️ x"}));
    struct Case {
        const char *tag;
        const char *label;
    } tags[] = {
        {"Low latency", "🏷️ Low latency"},
        {"4K HDR", "🎬 4K HDR"},
        {"Taiwan", "🤖 Taiwan"},
        {"家宽", "🏠 Home Network"},
        {"低延迟", "⚡ Low Latency"},
        {"VIP", "⭐ VIP"},
    };
    // The Chinese tags come out translated as well as decorated, which is why their expected
    // labels rest on English being loaded.
    for (const Case &c : tags)
        EXPECT_EQ(decorateNodeTag(QString::fromUtf8(c.tag)), QString::fromUtf8(c.label)) << c.tag;

    // A whole rate loses its decimals: 2.0 reads 2x, while 1.5 keeps its fraction.
    EXPECT_EQ(rateText(2.0), "2x");
    EXPECT_EQ(rateText(1.5), "1.5x");
    EXPECT_EQ(rateText(0.8), "0.8x");
}

TEST(ProxiesRules, SelectionAndTapsByGroupType) {
    // Automatic groups count only the stored choice as selected.
    EXPECT_EQ(cardSelectedName(GroupType::URLTest, std::nullopt, QString("a")), std::nullopt);
    // The second argument is the stored choice and the third the node the group runs on. The
    // stored one wins in both kinds of group when it is set.
    EXPECT_EQ(cardSelectedName(GroupType::Fallback, QString("b"), QString("a")), QString("b"));
    EXPECT_EQ(cardSelectedName(GroupType::Selector, std::nullopt, QString("a")), QString("a"));
    // An empty stored name counts as no choice, so a Selector falls back to the running node, just
    // as with no entry at all.
    EXPECT_EQ(cardSelectedName(GroupType::Selector, QString(""), QString("a")), QString("a"));
    EXPECT_EQ(cardSelectedName(GroupType::Selector, QString("b"), QString("a")), QString("b"));

    EXPECT_EQ(nextProxyOnTap(GroupType::URLTest, QString("a"), "a"), QString("")); // releases the pin
    EXPECT_EQ(nextProxyOnTap(GroupType::Fallback, QString("a"), "b"), QString("b"));
    // A Selector has no pin to release, so tapping the selected node gives the same node again,
    // where a URLTest group gives an empty name.
    EXPECT_EQ(nextProxyOnTap(GroupType::Selector, QString("a"), "a"), QString("a"));
    // No value means that the group cannot be switched by hand. That differs from the empty
    // string, which is a real result and gets stored.
    EXPECT_EQ(nextProxyOnTap(GroupType::LoadBalance, std::nullopt, "a"), std::nullopt);
    EXPECT_EQ(nextProxyOnTap(GroupType::Relay, std::nullopt, "a"), std::nullopt);

    // A missing profile id becomes the word null in the key. Profile and group are both part of
    // it, so groups of the same name in two profiles have separate keys.
    EXPECT_EQ(gridStorageKey(std::nullopt, "G"), "null_proxiesTabList_G");
    EXPECT_EQ(gridStorageKey(QString("7"), "G"), "7_proxiesTabList_G");
    // -1 is the answer for an empty list; a name that is not in a filled list gives the first tab,
    // 0.
    EXPECT_EQ(tabIndexOf({}, QString("a")), -1);
    EXPECT_EQ(tabIndexOf({"a", "b"}, QString("b")), 1);
    EXPECT_EQ(tabIndexOf({"a", "b"}, QString("z")), 0);
}

TEST(ProxiesRules, NodeUpdateRepointsOnlyThePanelsProfiles) {
    const QList<Profile> profiles{profile("1", "https://panel.example/api/v1/client/subscribe?token=old"),
                                  profile("2", "https://other.example/sub.yaml"),
                                  profile("3", "https://sub.example/s/abc")};
    auto panel = [](const QUrl &u) { return u.host() == "panel.example"; };
    const QString url = "https://sub.example/s/new";
    // A profile is repointed when the predicate accepts its address or when its host equals that
    // of the new URL. The third one fails the predicate, but sub.example is also the new URL's
    // host. Repointing drops nothing: all three come back in their old order.
    const QList<Profile> out = profilesToUpdate(profiles, url, panel);
    ASSERT_EQ(out.size(), 3);
    EXPECT_EQ(out[0].url, url);                              // the panel's address
    EXPECT_EQ(out[1].url, "https://other.example/sub.yaml"); // another issuer keeps its own
    EXPECT_EQ(out[2].url, url);                              // served by the subscribe URL's host
}

TEST(ProxiesIconMatcher, PatternsCompileOnceAndInvalidOrHugeOnesMatchNothing) {
    GroupIconMatcher m;
    // The order of insertion matters, because the matcher takes the first pattern that fits.
    OrderedMap<QString> map;
    map.insert("([", "bad");                                                  // invalid: never matches
    map.insert(QString(GroupIconMatcher::maxPatternLength + 1, 'a'), "long"); // over the cap
    map.insert("^HK", "hk.png");
    map.insert("K", "k.png");
    m.setMap(map);
    // Both ^HK and K match this name; ^HK was inserted earlier. The two entries before it match
    // nothing and do not stop the search.
    EXPECT_EQ(m.iconFor("HK-01"), QString("hk.png")); // the first match wins
    // The anchor keeps ^HK from matching here, so the search goes on to K.
    EXPECT_EQ(m.iconFor("UK"), QString("k.png"));
    EXPECT_EQ(m.iconFor("hk"), std::nullopt); // case-sensitive
    // The name consists of the letter that fills the over-long pattern, and neither HK nor K
    // occurs in it, so no other entry could supply an icon.
    EXPECT_EQ(m.iconFor(QString(300, 'a')), std::nullopt);
}

TEST(ProxiesPage, UpdateNodesRepointsThePanelProfileAndListsFailures) {
    PageFixture f;
    QList<Profile> updated;
    f.services.isPanelUrl = [](const QUrl &u) { return u.host() == "panel.example"; };
    f.services.subscribeUrl = []() -> QCoro::Task<std::optional<QString>> {
        co_return QString("https://panel.example/sub?token=new");
    };
    f.services.updateProfile = [&updated](Profile p) -> QCoro::Task<> {
        // Noted before the throw, so the failing profile is among the two counted below.
        updated << p;
        if (p.id == "2")
            throw std::runtime_error("download failed");
        // Makes the lambda a coroutine, so the exception above travels in the task and comes out
        // where the page awaits it, not at the call.
        co_return;
    };
    f.install();
    Profile panel = profile("1", "https://panel.example/sub?token=old", "Panel");
    // Set so that the check below can show that the profile handed to updateProfile has the flag
    // cleared.
    panel.isUpdating = true;
    f.p().profilesProvider().setValue({panel, profile("2", "https://other.example/a.yaml", "Other")});

    ProxiesPageState page;
    page.setUp();
    SnackSpy snacks(&page);
    runTask(page.runUpdateNodes());
    // Both profiles are updated, although only the first gets a new address.
    ASSERT_EQ(updated.size(), 2);
    EXPECT_EQ(updated[0].url, "https://panel.example/sub?token=new");
    EXPECT_FALSE(updated[0].isUpdating);
    EXPECT_EQ(updated[1].url, "https://other.example/a.yaml");
    // One failing profile: one dialog line, no success message.
    EXPECT_EQ(f.tips, QStringList{"tip|Other: download failed \n"});
    const QList<ShownSnack> shown = snacksOf(snacks);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].text, "Fetching latest nodes...");
    EXPECT_EQ(shown[0].ms, 2000);
    EXPECT_EQ(shown[0].kind, "primaryText"); // on the primary colour
    EXPECT_EQ(shown[1].text, "Updating nodes...");
    EXPECT_EQ(shown[1].color, QColor::fromRgba(0xFF2196F3));

    // All succeed: the success message instead of the dialog.
    f.services.updateProfile = [](Profile) -> QCoro::Task<> { co_return; };
    f.install();
    snacks.clear();
    runTask(page.runUpdateNodes());
    EXPECT_EQ(snacksOf(snacks).last().text, "Nodes updated successfully");
    EXPECT_EQ(snacksOf(snacks).last().kind, "primaryText");
    // Still the one dialog of the first run; the second run added none.
    EXPECT_EQ(f.tips.size(), 1);
}

TEST(ProxiesPage, UpdateNodesStopsWithoutSubscribeUrlOrProfiles) {
    PageFixture f;
    ProxiesPageState page;
    page.setUp();
    SnackSpy snacks(&page);
    // Signed out: no subscribe URL.
    runTask(page.runUpdateNodes());
    QList<ShownSnack> shown = snacksOf(snacks);
    // The run opens with one message and ends with the error; without a URL it does not get as far
    // as updating.
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[1].text, "Cannot fetch latest nodes, please check network");
    EXPECT_EQ(shown[1].color, QColor::fromRgba(delayRed));

    f.services.subscribeUrl = []() -> QCoro::Task<std::optional<QString>> {
        co_return QString("https://s/x");
    };
    f.install();
    snacks.clear();
    runTask(page.runUpdateNodes());
    // There is a URL now, but the fixture holds no profiles, so the run ends with this message.
    EXPECT_EQ(snacksOf(snacks).last().text, "No nodes to update");

    // A failure outside the per-profile updates.
    f.services.subscribeUrl = []() -> QCoro::Task<std::optional<QString>> {
        throw std::runtime_error("boom");
        // Not reached, but without it the lambda would be a plain function that throws at the
        // call; as a coroutine it hands the exception to whoever awaits the task.
        co_return std::nullopt;
    };
    f.install();
    snacks.clear();
    runTask(page.runUpdateNodes());
    // The text of the exception is added to the message, so the user sees the cause.
    EXPECT_EQ(snacksOf(snacks).last().text, "Update failed: boom");
    EXPECT_EQ(snacksOf(snacks).last().ms, 3000);
}

TEST(ProxiesPage, FollowsTheStyleAndProvidersAndGuardsTheDelayButton) {
    PageFixture f;
    ProxiesPageState page;
    page.setUp();
    EXPECT_TRUE(page.isTab());
    EXPECT_FALSE(page.hasProviders());
    // Asks the page for its menu at each call, so later checks see the entries as they are then.
    const auto menuActions = [&page] {
        QStringList actions;
        for (const QVariant &entry : page.menu())
            actions << entry.toMap()["action"].toString();
        return actions;
    };
    EXPECT_EQ(menuActions(), QStringList{"settings"});
    ProxiesStyle style;
    style.type = ProxiesType::list;
    f.p().proxiesStyleSettingProvider().setValue(style);
    EXPECT_FALSE(page.isTab());
    ExternalProvider provider;
    provider.name = "p";
    // The app state is changed as a copy and set back whole; reload() then makes the provider take
    // its list from it.
    AppState state = f.gs.appState();
    state.providers = {provider};
    f.gs.setAppState(state);
    f.p().providersProvider().reload();
    EXPECT_TRUE(page.hasProviders());
    // The menu follows: providers while the core reports any, icons in the list layout.
    EXPECT_EQ(menuActions(), (QStringList{"settings", "providers", "iconConfiguration"}));

    // Presses: a running test ignores the next press; one during the return
    // animation only rewinds it; failures are logged and the button recovers.
    auto gate = std::make_shared<Completion<bool>>();
    // The gate holds the test open, so the second press surely falls while it runs. Only after
    // finish() does it go on to throw. The gate is captured by value as a shared pointer and so
    // lives as long as the lambda does.
    page.setDelayTest([gate, &f]() -> QCoro::Task<> {
        co_await gate->wait(f.clock);
        throw std::runtime_error("no core");
    });
    QSignalSpy finished(&page, &ProxiesPageState::delayTestFinished);
    // The argument says whether the return animation is running. The result tells the button what
    // to do: 2 starts a test, 1 only rewinds the animation and 0 ignores the press.
    EXPECT_EQ(page.pressDelayTest(false), 2);
    EXPECT_TRUE(page.delayTesting());
    EXPECT_EQ(page.pressDelayTest(false), 0);
    gate->finish(true);
    // The signal comes although the test threw, so the button can start its way back after a
    // failure too. The testing state stays on until delayTestRecovered() is called.
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    EXPECT_EQ(page.pressDelayTest(true), 0); // still testing until the animation is back
    page.delayTestRecovered();
    EXPECT_FALSE(page.delayTesting());
    EXPECT_EQ(page.pressDelayTest(true), 1);
    // Each step leaves one line, so this also checks the order: start, ignored press, failure,
    // ignored press, recovery, rewind.
    EXPECT_EQ(f.logs,
              (QStringList{"[DELAY_TEST] 开始测试延迟", "[DELAY_TEST] 正在测试中，忽略点击",
                           "[DELAY_TEST] 测试延迟失败: no core", "[DELAY_TEST] 正在测试中，忽略点击",
                           "[DELAY_TEST] 测试完成，动画已恢复", "[DELAY_TEST] 动画正在进行，先停止"}));
}

TEST(ProxiesTabModel, TabsFollowTheGroupListNotTheCurrentGroupAlone) {
    PageFixture f;
    ProviderContainer &p = f.p();
    Profile current = profile("1", "https://s/x");
    current.currentGroupName = "Missing";
    p.profilesProvider().setValue({current});
    p.currentProfileIdProvider().setValue(QString("1"));
    p.viewSizeProvider().setValue(QSizeF(751, 600));

    ProxiesTabModel tabs;
    tabs.setUp();
    EXPECT_FALSE(tabs.hasGroups());
    // Without groups there is no tab to be on, although the profile names a current group.
    EXPECT_EQ(tabs.currentIndex(), -1);

    p.groupsProvider().setValue({group("A", {"a1"}), group("B", {"b1", "b2"})});
    EXPECT_EQ(tabs.groupNames(), (QStringList{"A", "B"}));
    // The current group is not listed: the first tab, stored after the frame.
    EXPECT_EQ(tabs.currentIndex(), 0);
    // Lets the deferred write run; until then the profile may still name the group that does not
    // exist.
    QCoreApplication::processEvents();
    EXPECT_EQ(p.currentProfileProvider().state()->currentGroupName, QString("A"));

    // A new current group alone (say, from the dashboard) keeps the tab.
    Profile moved = p.profilesProvider().state()[0];
    moved.currentGroupName = "B";
    p.profilesProvider().setValue({moved});
    EXPECT_EQ(tabs.currentIndex(), 0);
    // Index and name part here: the tab stays on A while the name follows the profile to B.
    EXPECT_EQ(tabs.currentGroupName(), "B");
    // A new group list rebuilds the tabs on the current group.
    p.groupsProvider().setValue({group("A", {"a1"}), group("B", {"b1", "b2"}), group("C", {})});
    // The rebuild looks the current name up again, and B stands at index 1 of the new list.
    EXPECT_EQ(tabs.currentIndex(), 1);

    // A group without nodes can be chosen like any other, and the choice is written to the profile
    // in the same call.
    tabs.chooseGroup("C");
    EXPECT_EQ(tabs.currentIndex(), 2);
    EXPECT_EQ(p.currentProfileProvider().state()->currentGroupName, QString("C"));
    // An unknown name changes nothing here, unlike tabIndexOf(), which would answer with the first
    // tab.
    tabs.chooseGroup("nope");
    EXPECT_EQ(tabs.currentIndex(), 2);

    // Columns by width and layout; card heights never below their floors.
    EXPECT_EQ(tabs.columns(), 4);
    tabs.setTextHeights(1, 15, 1, 1); // a small text scale: the floors hold
    EXPECT_EQ(tabs.cardHeight(), 120);
    ProxiesStyle style;
    style.cardType = ProxyCardType::min;
    style.layout = ProxiesLayout::tight;
    p.proxiesStyleSettingProvider().setValue(style);
    // The floor depends on the card type: 120 for the default cards and 80 for the min ones.
    EXPECT_EQ(tabs.cardHeight(), 80);
    EXPECT_EQ(tabs.columns(), 5);
    p.viewSizeProvider().setValue(QSizeF(250, 600));
    EXPECT_EQ(tabs.columns(), 3);
    EXPECT_EQ(tabs.storageKey("A"), "1_proxiesTabList_A");
}

TEST(ProxyGroupGridModel, CardsShowSelectionDelaysAndSwitchThroughTheProfile) {
    PageFixture f;
    // Only b1 has tags, so the other node shows the path where the labels are read from its name.
    f.services.tags = [](const QString &node) {
        return node == "b1" ? QStringList{"Netflix"} : QStringList{};
    };
    f.services.rate = [](const QString &node) { return node == "b1" ? std::optional(1.5) : std::nullopt; };
    f.install();
    ProviderContainer &p = f.p();
    p.profilesProvider().setValue({profile("1", "https://s/x")});
    p.currentProfileIdProvider().setValue(QString("1"));
    Group auto_ = group("Auto", {"香港 01", "b1"}, GroupType::URLTest);
    // The group runs on b1, yet no card may be marked for it below: in an automatic group only a
    // stored choice counts.
    auto_.now = "b1";
    p.groupsProvider().setValue({auto_, group("LB", {"x"}, GroupType::LoadBalance)});

    ProxyGroupGridModel grid;
    grid.setGroupName("Auto");
    grid.attach();
    ASSERT_EQ(grid.rowCount(), 2);
    // An automatic group without a stored choice marks no card.
    EXPECT_FALSE(grid.data(grid.index(1), ProxyGroupGridModel::SelectedRole).toBool());
    EXPECT_EQ(grid.data(grid.index(0), ProxyGroupGridModel::LabelsRole).toStringList(), QStringList{"🇭🇰 HK"});
    EXPECT_EQ(grid.data(grid.index(1), ProxyGroupGridModel::LabelsRole).toStringList(),
              QStringList{"📺 Netflix"});
    EXPECT_EQ(grid.data(grid.index(1), ProxyGroupGridModel::RateRole).toString(), "1.5x");
    EXPECT_EQ(grid.data(grid.index(0), ProxyGroupGridModel::RateRole).toString(), "");

    // Attached after the model is filled, so only changes from here on are counted.
    QSignalSpy changed(&grid, &QAbstractItemModel::dataChanged);
    // The tap writes to the profile's selected map, and the card is marked from there.
    grid.tapNode(1);
    EXPECT_EQ(p.selectedMapProvider().state().value("Auto"), "b1");
    EXPECT_TRUE(grid.data(grid.index(1), ProxyGroupGridModel::SelectedRole).toBool());
    // One signal is enough: no card was marked before, so only b1 changes.
    EXPECT_EQ(changed.size(), 1);
    // Tapping the pinned node releases the pin.
    grid.tapNode(1);
    // The fallback "unset" tells a stored empty name from a missing entry: releasing the pin keeps
    // the key and empties its value.
    EXPECT_EQ(p.selectedMapProvider().state().value("Auto", "unset"), "");
    EXPECT_EQ(f.logs.last(), "[PROXIES_TAB] 🔄 切换节点: group=Auto, type=URLTest, proxy=b1, nextProxy=, "
                             "current=b1");

    // One node's delay reaches its card only.
    changed.clear();
    DelayMap delays;
    // Delays are stored per test URL. Passing no value resolves to the URL under which these
    // groups, which set none of their own, look up their delays.
    delays[p.getRealTestUrlProvider(std::nullopt).state()]["香港 01"] = 321;
    p.delayDataSourceProvider().setValue(delays);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
    EXPECT_EQ(grid.data(grid.index(0), ProxyGroupGridModel::DelayRole).toLongLong(), 321);
    // A node without a delay gives an invalid value, not 0, which would read as a running test.
    EXPECT_FALSE(grid.data(grid.index(1), ProxyGroupGridModel::DelayRole).isValid());

    ProxyGroupGridModel lb;
    lb.setGroupName("LB");
    lb.attach();
    // nextProxyOnTap() has no value for a LoadBalance group, so the tap ends in a message and the
    // selected map gets no entry.
    lb.tapNode(0);
    EXPECT_EQ(f.messages, QStringList{"The current proxy group cannot be selected."});
    EXPECT_FALSE(p.selectedMapProvider().state().contains("LB"));
}

TEST(ProxyGroupGridModel, AGroupMembersCardShowsTheDelayOfTheNodeItResolvesTo) {
    PageFixture f;
    f.install();
    ProviderContainer &p = f.p();
    p.profilesProvider().setValue({profile("1", "https://s/x")});
    p.currentProfileIdProvider().setValue(QString("1"));
    Group auto_ = group("Auto", {"香港 01", "b1"}, GroupType::URLTest);
    // The lookup goes from the card to the member group and on to its running node: the card Auto
    // resolves to b1 and shows the delay of b1.
    auto_.now = "b1";
    Group fallback = group("Fallback", {"b1"}, GroupType::Fallback);
    fallback.now = "b1";
    // The members that are groups carry their group type as node type.
    Group proxy = group("Proxy", {"Auto", "Fallback", "香港 01"});
    proxy.all[0].type = "URLTest";
    proxy.all[1].type = "Fallback";
    p.groupsProvider().setValue({proxy, auto_, fallback});

    ProxyGroupGridModel grid;
    grid.setGroupName("Proxy");
    grid.attach();
    ASSERT_EQ(grid.rowCount(), 3);
    QSignalSpy changed(&grid, &QAbstractItemModel::dataChanged);
    DelayMap delays;
    delays[p.getRealTestUrlProvider(std::nullopt).state()]["b1"] = 42;
    p.delayDataSourceProvider().setValue(delays);
    // A set, so a row that is reported twice counts once; only the first row of each signal is
    // read.
    QSet<int> rows;
    for (const auto &signal : changed)
        rows << signal[0].value<QModelIndex>().row();
    EXPECT_EQ(rows, (QSet<int>{0, 1}));
    EXPECT_EQ(grid.data(grid.index(0), ProxyGroupGridModel::DelayTextRole).toString(), "42ms");
    EXPECT_EQ(grid.data(grid.index(1), ProxyGroupGridModel::DelayTextRole).toString(), "42ms");
    // This member is a node itself and has no delay of its own; the value of b1 must not spread to
    // it.
    EXPECT_FALSE(grid.data(grid.index(2), ProxyGroupGridModel::DelayRole).isValid());
}

TEST(ProxiesStyleModel, OptionsStoreOneFieldAndTheIconMapAsTyped) {
    PageFixture f;
    ProxiesStyleModel model;
    model.setUp();
    EXPECT_EQ(model.type(), "tab");
    // Field and value arrive as strings. Each call changes its own field and leaves the rest, so
    // type and cardType both hold at the end.
    model.setField("type", "list");
    model.setField("cardType", "min");
    model.setField("layout", "nonsense"); // unknown: nothing
    const ProxiesStyle stored = f.p().proxiesStyleSettingProvider().state();
    EXPECT_EQ(stored.type, ProxiesType::list);
    EXPECT_EQ(stored.cardType, ProxyCardType::min);
    EXPECT_EQ(stored.layout, ProxiesLayout::standard);
    EXPECT_EQ(model.type(), "list");

    // The first key is not a valid expression and is stored all the same; GroupIconMatcher lets
    // such a pattern match nothing. The order is kept too, since the first match wins there.
    model.setIconEntries(
        {QVariantMap{{"key", "(["}, {"value", "a.png"}}, QVariantMap{{"key", "^H"}, {"value", "h"}}});
    const auto map = f.p().proxiesStyleSettingProvider().state().iconMap;
    ASSERT_EQ(map.size(), 2);
    EXPECT_EQ(map.begin()->first, "(["); // stored as typed
    EXPECT_EQ(model.iconEntries().size(), 2);
}
