/*
 * Runs the address discovery service against local HTTP servers that play both the list source and
 * the panel. A base64 list document is downloaded, parsed and stored with a time stamp in the
 * preferences, then its candidates are probed and one becomes the base URL. Tests count the
 * requests that reach the servers to tell a cached answer from a fresh one. Tasks run through
 * drive with the fixture's manual clock, so expiry windows are crossed by advancing that clock
 * instead of waiting.
 */
#include "l10n/app_messages.h"
#include "test_servers.h"

#include "../support/run_task.h"
#include "runtime/timer_coordinator.h"
#include "services/panel/dynamic_base_url_service.h"
#include "state/preferences_store.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;
using kerravo::test::drive;
using kerravo::test::RawAction;
using kerravo::test::RawHttpServer;
using kerravo::test::RawRequest;

namespace {

// The parser accepts only base64 text, so a test that served bare JSON would get an empty list.
QByteArray listDocument(const QByteArray &jsonText) {
    return jsonText.toBase64();
}

// Member order matters: the store's file lies in dir, and the coordinator and worker take pointers
// to members declared above them, so destruction in reverse order keeps those pointers valid. The
// options hand out raw pointers too, so a service must be declared after its fixture and go first.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> store =
        PreferencesStore::open(dir.filePath(QStringLiteral("prefs.json")), QStringLiteral("Kerravo.")).store;
    ManualClock clock;
    TimerCoordinator coordinator{TimerCoordinator::Options{&clock, [](const QString &) {}}};
    IsolateNetworkManager worker{IsolateNetworkManager::Options{&clock, &coordinator}};

    DynamicBaseUrlService::Options options(QString sources = {}) {
        DynamicBaseUrlService::Options o;
        o.worker = &worker;
        o.store = store.get();
        o.clock = &clock;
        // Nothing on this machine answers the built-in sources; a closed port fails fast.
        o.listSources = sources.isEmpty()
                            ? QStringLiteral("http://127.0.0.1:%1/urls.txt").arg(test::closedPort())
                            : sources;
        // The list parser drops http entries, even loopback ones, unless this is set, and the
        // candidates in these tests are local servers.
        o.allowLoopbackHttp = true;
        return o;
    }
};

// Counts only requests whose path is exactly the probe path, each comparison adding 0 or 1. List
// downloads are left out, and so are probes of a base address that has a path of its own.
int probes(const RawHttpServer &server) {
    int n = 0;
    for (const RawRequest &r : server.requests())
        n += r.path == "/api/v1/guest/comm/config";
    return n;
}

} // namespace

TEST(AddressListTest, ParsesListDocumentsAndRewritesLongPaths) {
    Fixture f;
    DynamicBaseUrlService service(f.options());
    // The two paths sit on either side of the limit: this one is 101 characters with its slash and
    // gets rewritten, while path100 is exactly 100 and must stay as it is.
    const QString longPath = QStringLiteral("/") + QString(100, QLatin1Char('p'));
    const QString path100 = QStringLiteral("/") + QString(99, QLatin1Char('p'));
    struct Case {
        const char *name;
        QByteArray document;
        QStringList expected;
    };
    // Expected lists keep the document's order. A refused entry is skipped without spoiling its
    // neighbours, whereas a document that can't be read gives an empty list. In the rewritten
    // cases the query goes along with the long path, and port 443 disappears because it is the
    // https default, while 8443 stays.
    const Case cases[] = {
        {"array",
         listDocument(R"(["https://a.example","https://b.example:8443/x"])"),
         {QStringLiteral("https://a.example"), QStringLiteral("https://b.example:8443/x")}},
        {"urls", listDocument(R"({"urls":["https://a.example"]})"), {QStringLiteral("https://a.example")}},
        {"base_urls",
         listDocument(R"({"base_urls":["https://c.example"]})"),
         {QStringLiteral("https://c.example")}},
        {"long path rewritten, port kept",
         listDocument(("[\"https://d.example:8443" + longPath + "?q=1\"]").toUtf8()),
         {QStringLiteral("https://d.example:8443/baidu/huawei/ali/tx/xiaomiRSS/520")}},
        {"default port dropped",
         listDocument(("[\"https://d.example:443" + longPath + "\"]").toUtf8()),
         {QStringLiteral("https://d.example/baidu/huawei/ali/tx/xiaomiRSS/520")}},
        {"path of 100 kept",
         listDocument(("[\"https://e.example" + path100 + "\"]").toUtf8()),
         {QStringLiteral("https://e.example") + path100}},
        {"only https, loopback http by option",
         listDocument(
             R"(["http://panel.example","ftp://x.example","http://127.0.0.1:9","https://ok.example"])"),
         {QStringLiteral("http://127.0.0.1:9"), QStringLiteral("https://ok.example")}},
        {"plain JSON, not base64", R"(["https://a.example"])", {}},
        {"base64 of something else", listDocument(R"({"other":[1]})"), {}},
        {"base64 of no JSON", QByteArray("not json").toBase64(), {}},
        {"deep nesting refused", listDocument(QByteArray(5000, '[') + QByteArray(5000, ']')), {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(service.parseOssResponse(QString::fromLatin1(c.document)), c.expected) << c.name;

    // The same loopback address passed in the table above, so the option alone makes the
    // difference here.
    Fixture strict;
    DynamicBaseUrlService::Options o = strict.options();
    o.allowLoopbackHttp = false;
    DynamicBaseUrlService httpsOnly(o);
    EXPECT_EQ(httpsOnly.parseOssResponse(QString::fromLatin1(listDocument(R"(["http://127.0.0.1:9"])"))),
              QStringList());
}

TEST(AddressListTest, NoSourceNoCacheFailsAfterAskingTwice) {
    Fixture f;
    RawHttpServer source([](const RawRequest &) { return RawAction::respond(500, "{}"); });
    DynamicBaseUrlService service(f.options(source.base() + QStringLiteral("/urls.txt")));
    auto base = drive(service.getBaseUrl(), f.clock);
    ASSERT_TRUE(base);
    // Failure is reported inside the result: the task still yields a value, with an empty url and
    // the error text set. Callers have to look at these, not just at whether a value came back.
    EXPECT_TRUE(base->url.isEmpty());
    EXPECT_EQ(base->error, appMessages().apiDomainListFailed());
    EXPECT_EQ(source.requestCount(), 2);
}

TEST(AddressListTest, CacheServesFifteenMinutesAndEmptyListsAreSaved) {
    Fixture f;
    QByteArray document = listDocument(R"(["https://a.example"])");
    // The document is captured by reference, so assigning to it later changes what the source
    // serves next.
    RawHttpServer source([&](const RawRequest &) { return RawAction::respond(200, document, "text/plain"); });
    DynamicBaseUrlService service(f.options(source.base() + QStringLiteral("/urls.txt")));
    auto first = drive(service.getOrFetchUrlList(), f.clock);
    EXPECT_EQ(*first, QStringList{QStringLiteral("https://a.example")});
    EXPECT_EQ(f.store->getStringList(DynamicBaseUrlService::cachedUrlsKey),
              QStringList{QStringLiteral("https://a.example")});
    document = listDocument("[]");
    // The source now offers an empty list, but the stored one is still fresh: the old address
    // comes back and the request count stays at 1.
    auto cached = drive(service.getOrFetchUrlList(), f.clock);
    EXPECT_EQ(*cached, QStringList{QStringLiteral("https://a.example")});
    EXPECT_EQ(source.requestCount(), 1);
    // Sixteen minutes is just past the fifteen-minute lifetime, so the next call downloads again.
    // A valid but empty list counts as a result and overwrites the saved address.
    f.clock.advance(std::chrono::minutes(16));
    auto fetched = drive(service.getOrFetchUrlList(), f.clock);
    EXPECT_EQ(*fetched, QStringList());
    EXPECT_EQ(f.store->getStringList(DynamicBaseUrlService::cachedUrlsKey), QStringList());
    // Without a time stamp the cache counts as expired.
    f.store->setStringList(DynamicBaseUrlService::cachedUrlsKey, {QStringLiteral("https://z.example")});
    f.store->remove(DynamicBaseUrlService::lastUpdateKey);
    EXPECT_EQ(service.loadCachedUrlList(), QStringList());
    // Passing true lifts the expiry check, so the stored list is returned even with no time stamp.
    EXPECT_EQ(service.loadCachedUrlList(true), QStringList{QStringLiteral("https://z.example")});
}

TEST(BaseUrlTest, SelectionFallBacks) {
    // The first candidate never answers, the second answers, the third fails:
    // the first to pass decides, whatever the list order.
    {
        Fixture f;
        RawHttpServer silent([](const RawRequest &) { return RawAction::hold(); });
        RawHttpServer good([](const RawRequest &) { return RawAction::respond(200, "{}"); });
        RawHttpServer broken([](const RawRequest &) { return RawAction::respond(502, "{}"); });
        const QByteArray doc = listDocument(
            ("[\"" + silent.base() + "\",\"" + good.base() + "\",\"" + broken.base() + "\"]").toUtf8());
        RawHttpServer source([&](const RawRequest &) { return RawAction::respond(200, doc, "text/plain"); });
        DynamicBaseUrlService service(f.options(source.base() + QStringLiteral("/urls.txt")));
        auto base = drive(service.getBaseUrl(), f.clock);
        ASSERT_TRUE(base);
        EXPECT_EQ(base->url, good.base());
        // The winner is also kept in the service, not only returned to the caller.
        EXPECT_EQ(service.currentBaseUrl(), good.base());
    }
    // Every candidate fails and so does the fresh list: the first address is used.
    {
        Fixture f;
        RawHttpServer broken([](const RawRequest &) { return RawAction::respond(503, "{}"); });
        // Both entries lead to the same failing server; the /b suffix only makes them
        // distinguishable, so the check can tell that the first was picked.
        const QByteArray doc =
            listDocument(("[\"" + broken.base() + "\",\"" + broken.base() + "/b\"]").toUtf8());
        RawHttpServer source([&](const RawRequest &) { return RawAction::respond(200, doc, "text/plain"); });
        DynamicBaseUrlService service(f.options(source.base() + QStringLiteral("/urls.txt")));
        auto base = drive(service.getBaseUrl(), f.clock);
        ASSERT_TRUE(base);
        // This address has just failed its probe, so a non-empty url does not prove that the panel
        // can be reached.
        EXPECT_EQ(base->url, broken.base());
    }
}

TEST(BaseUrlTest, ReuseWindowAndConfirmation) {
    Fixture f;
    RawHttpServer panel([](const RawRequest &) { return RawAction::respond(200, "{}"); });
    // Seeding a list with a current time stamp lets the service find the panel from its cache; the
    // configured source is a closed port and could not supply it.
    f.store->setStringList(DynamicBaseUrlService::cachedUrlsKey, {panel.base()});
    f.store->setInt(DynamicBaseUrlService::lastUpdateKey, f.clock.nowMs());
    DynamicBaseUrlService service(f.options());
    auto init = drive(service.initialize(), f.clock);
    ASSERT_TRUE(init);
    EXPECT_EQ(service.currentBaseUrl(), panel.base());
    // The background search may have confirmed it already; forget that.
    service.forceSwitchBaseUrl(panel.base());
    f.clock.advance(std::chrono::seconds(130));
    // The background search may already have probed the panel, so later counts are compared with
    // this baseline and not with zero.
    const int before = probes(panel);
    auto base = drive(service.getBaseUrl(), f.clock);
    EXPECT_EQ(base->url, panel.base());
    EXPECT_EQ(probes(panel), before + 1); // checked once
    // By now at least 230 s have passed since the forced switch but only about 100 s since the
    // probe, so the window has to run from the last successful check.
    f.clock.advance(std::chrono::seconds(100));
    auto again = drive(service.getBaseUrl(), f.clock);
    EXPECT_EQ(again->url, panel.base());
    EXPECT_EQ(probes(panel), before + 1); // within 120 s of the check: no check

    auto list = drive(service.getUrlList(panel.base()), f.clock);
    EXPECT_EQ(*list, QStringList{panel.base()}); // excluding the only entry keeps it
}

TEST(BaseUrlTest, FixedAddressReplacesDiscovery) {
    struct Case {
        QString fixed;
        bool used;
    };
    // A fixed address may be https on any host, but http only on loopback. That holds although
    // allowLoopbackHttp is off below: the option governs list entries, not the fixed address.
    const Case cases[] = {
        {QStringLiteral("https://panel.example/"), true}, {QStringLiteral("http://127.0.0.1:40123"), true},
        {QStringLiteral("http://localhost:40123"), true}, {QStringLiteral("http://panel.example"), false},
        {QStringLiteral("javascript:alert(1)"), false},
    };
    for (const Case &c : cases) {
        // A new fixture for each case keeps preferences from one address out of the next.
        Fixture f;
        DynamicBaseUrlService::Options o = f.options();
        o.fixedBaseUrl = c.fixed;
        o.allowLoopbackHttp = false;
        DynamicBaseUrlService service(o);
        auto base = drive(service.getBaseUrl(), f.clock);
        ASSERT_TRUE(base);
        if (c.used) {
            QString expected = c.fixed;
            if (expected.endsWith(QLatin1Char('/')))
                expected.chop(1);
            EXPECT_EQ(base->url, expected);
        } else {
            // The list source is a closed port and the cache is empty, so discovery can't fill in
            // for a refused address either.
            EXPECT_TRUE(base->url.isEmpty()) << c.fixed.toStdString();
        }
    }
}

TEST(BaseUrlTest, TestResultsAreCachedAndBounded) {
    Fixture f;
    RawHttpServer panel([](const RawRequest &) { return RawAction::respond(200, "{}"); });
    DynamicBaseUrlService service(f.options());
    EXPECT_TRUE(*drive(service.testUrl(panel.base()), f.clock));
    EXPECT_TRUE(*drive(service.testUrl(panel.base()), f.clock));
    // Two tests of one address cause a single probe; the second answer comes from the cached
    // result.
    EXPECT_EQ(probes(panel), 1);
    // With the address tested above this makes 51 different ones, one more than the cache holds.
    // The clock moves a tick before each test, so the first address is clearly the oldest and is
    // the one dropped.
    for (int i = 0; i < 50; ++i) {
        f.clock.advance(Clock::Duration(1));
        drive(service.testUrl(panel.base() + QStringLiteral("/p%1").arg(i)), f.clock);
    }
    EXPECT_EQ(service.testCacheSize(), 50);
    EXPECT_FALSE(service.hasTestResult(panel.base())); // the oldest went first
}
