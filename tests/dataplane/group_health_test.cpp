// The health checks of url-test and fallback groups in the core, on the
// manual clock: the core itself in this process, with two planes in direct
// mode as its http nodes (one of them stopped and started again) and a web
// server as the test address.

#include "core_peer.h"
#include "dataplane/data_plane.h"
#include "plane_fixture.h"

#include <QDir>
#include <QFile>

using namespace kerravo::test;
using namespace kerravo::corepeer;
using json = nlohmann::json;
using kerravo::Delay;

namespace {

json text(const json &object) {
    return json(object.dump());
}

QByteArray body(const QByteArray &answer) {
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

// A plane in direct mode serving as an http node on a port that stays its own
// while it stops and starts again.
struct NodePlane {
    QTemporaryDir home;
    DataPlane plane{0};
    quint16 port = 0;
    bool start() {
        plane.applyConfig({{"mixed-port", port}, {"mode", "direct"}}, home.path());
        if (!plane.startListener())
            return false;
        port = plane.listeningPort();
        return port != 0;
    }
    void stop() { plane.stopListener(); }
};

struct GroupHealthCheck : ::testing::Test {
    ManualTime time;
    QTemporaryDir home;
    OriginServer origin;
    NodePlane a, b;
    std::unique_ptr<CorePeer> core = std::make_unique<CorePeer>();
    std::vector<std::pair<QString, json>> events;

    GroupHealthCheck() {
        QObject::connect(core.get(), &CorePeer::event,
                         [this](const QString &type, const json &data) { events.emplace_back(type, data); });
    }
    ~GroupHealthCheck() override {
        core.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
    }
    json call(const char *method, json data = nullptr) {
        const auto answer = runTask(core->handle(QString::fromLatin1(method), std::move(data)), 10000);
        return answer ? json::parse(answer->data) : json();
    }
    QString url(const char *path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(origin.port()).arg(path);
    }
    QString now(const char *group) const { return core->registry().nowOf(QString::fromLatin1(group)); }
    int tested(const char *path) const { return int(origin.paths().count(QString::fromLatin1(path))); }
    QByteArray getThroughCore(const char *path) {
        const auto answer = runTask(getViaHttpProxy(core->plane().listeningPort(), url(path)), 15000);
        return answer ? *answer : QByteArray();
    }
    int logged(const QString &text) const {
        int n = 0;
        for (const auto &[type, data] : events)
            n += type == "log" && QString::fromStdString(data.value("Payload", "")).contains(text);
        return n;
    }
    // The rounds of tests the group finished with `alive` of its two members alive.
    int rounds(const char *group, int alive) const {
        return logged(
            QStringLiteral("health check of group \"%1\": %2 of 2 members alive").arg(group).arg(alive));
    }
};

} // namespace

TEST_F(GroupHealthCheck, DeadMembersAreLeftAtStartEachIntervalOnUseAndAfterAFailedDial) {
    // a's port is known, but nothing listens there to begin with.
    ASSERT_TRUE(a.start());
    a.stop();
    ASSERT_TRUE(b.start());
    ASSERT_EQ(call("initClash", text({{"home-dir", home.path().toStdString()}})), json(true));
    call("startLog");
    const auto node = [](const char *name, quint16 port) {
        return json{{"name", name}, {"type", "http"}, {"server", "127.0.0.1"}, {"port", port}};
    };
    json config{{"mixed-port", 0},
                {"mode", "rule"},
                {"log-level", "debug"},
                {"proxies", json::array({node("a", a.port), node("b", b.port)})},
                {"proxy-groups", json::array({{{"name", "Lazy"},
                                               {"type", "fallback"},
                                               {"proxies", {"a", "b"}},
                                               {"url", url("/lazy").toStdString()},
                                               {"interval", 60}},
                                              {{"name", "Eager"},
                                               {"type", "fallback"},
                                               {"proxies", {"a", "b"}},
                                               {"url", url("/eager").toStdString()},
                                               {"interval", 60},
                                               {"lazy", false}}})},
                {"rules", {"MATCH,Lazy"}}};
    QFile file(QDir(home.path()).filePath("config.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(config.dump()));
    file.close();
    ASSERT_EQ(call("setupConfig", text({{"selected-map", json::object()}, {"test-url", ""}})), json(""));
    ASSERT_EQ(call("startListener"), json(true));

    // At start both groups test their members: the dead first one is left.
    EXPECT_TRUE(waitUntil([&] { return rounds("Lazy", 1) == 1 && rounds("Eager", 1) == 1; }));
    EXPECT_EQ(now("Lazy"), "b");
    EXPECT_EQ(now("Eager"), "b");

    // a comes back. An interval on, the eager group tests again and takes it;
    // the lazy one, which nothing used, does not test.
    ASSERT_TRUE(a.start());
    time.clock.advance(std::chrono::seconds(60));
    EXPECT_TRUE(waitUntil([&] { return rounds("Eager", 2) == 1; }));
    EXPECT_EQ(now("Eager"), "a");
    EXPECT_EQ(rounds("Lazy", 2) + rounds("Lazy", 1), 1);
    EXPECT_EQ(now("Lazy"), "b");

    // A connection uses the lazy group after its tests lapsed: it goes
    // through b, and the group tests at once and takes a.
    EXPECT_EQ(body(getThroughCore("/first")), "hello /first");
    EXPECT_TRUE(waitUntil([&] { return rounds("Lazy", 2) == 1; }));
    EXPECT_EQ(now("Lazy"), "a");

    // a goes down: the next connection fails on it, and the group tests at
    // once, without the clock moving, and leaves it.
    a.stop();
    EXPECT_TRUE(getThroughCore("/refused").startsWith("HTTP/1.1 502"));
    EXPECT_TRUE(waitUntil([&] { return rounds("Lazy", 1) == 2; }));
    EXPECT_EQ(now("Lazy"), "b");
    EXPECT_EQ(body(getThroughCore("/after")), "hello /after");
    EXPECT_EQ(rounds("Eager", 1), 1); // the eager group was not on that connection's way
    // The failed dial's line names the node it tried, not the group.
    EXPECT_EQ(logged(QStringLiteral("[TCP] dial a match MATCH() to 127.0.0.1:%1 error").arg(origin.port())),
              1);

    // A group's expected status: an answer of another status fails the test.
    const auto delayOf = [&](const char *expected) {
        const auto delay = runTask(core->testDelay("b", url("/status"), 5000, StatusRanges::parse(expected)));
        return delay ? delay->value.value_or(-1) : -2;
    };
    EXPECT_EQ(delayOf("204"), -1);
    EXPECT_GT(delayOf("200/204"), 0);
    EXPECT_GT(delayOf("*"), 0);
}

namespace {
QCoro::Task<Delay> answered(Delay delay) {
    co_return delay;
}
} // namespace

// When a group tests, on the manual clock: failed dials count within the
// group's "timeout" up to "max-failed-times" (a refusal at once), a lazy
// group's interval passes untested while nobody uses it, and a definition
// read again unchanged keeps its timers.
TEST(GroupHealthRules, FailedDialsUseAndIntervalsDecideWhenAGroupTests) {
    ManualTime time;
    QStringList rounds;
    int tests = 0;
    GroupHealth health({.test =
                            [&](QString, QString, int, StatusRanges) {
                                ++tests;
                                Delay d;
                                d.value = 10;
                                return answered(d);
                            },
                        .defaultUrl = [] { return QStringLiteral("http://default.test/"); },
                        .log = [&](const QString &line) { rounds << line.section('"', 1, 1); }});
    const json nodes = json::parse(R"([{"name": "x", "type": "ss", "server": "h", "port": 1},
                                       {"name": "y", "type": "ss", "server": "h", "port": 2}])");
    const auto table = NodeTable::make(nodes);
    const json definitions = json::parse(R"([
        {"name": "Lazy", "type": "fallback", "proxies": ["x", "y"], "interval": 60, "max-failed-times": 3},
        {"name": "Eager", "type": "url-test", "proxies": ["x", "y"], "interval": 60, "lazy": false},
        {"name": "Pick", "type": "select", "proxies": ["x", "y"]}])");
    health.load(ProxyGroups::read(definitions, *table, {}));
    const auto settle = [&] { QCoreApplication::processEvents(); };
    settle();
    EXPECT_EQ(rounds, QStringList({"Lazy", "Eager"})); // at start, the selector not
    EXPECT_EQ(tests, 4);
    rounds.clear();

    // Failures that are no refusal: the third within 5 s tests; spread
    // wider, the count starts again.
    for (int i = 0; i < 2; ++i)
        health.dialFailed({"x", "Lazy", "Pick"}, false);
    settle();
    EXPECT_TRUE(rounds.isEmpty());
    health.dialFailed({"x", "Lazy", "Pick"}, false);
    settle();
    EXPECT_EQ(rounds, QStringList({"Lazy"}));
    rounds.clear();
    for (int i = 0; i < 4; ++i) {
        health.dialFailed({"x", "Lazy"}, false);
        time.clock.advance(std::chrono::seconds(3));
    }
    settle();
    EXPECT_TRUE(rounds.isEmpty());
    health.dialFailed({"y", "Lazy"}, true); // refused: at once
    settle();
    EXPECT_EQ(rounds, QStringList({"Lazy"}));
    rounds.clear();

    // An interval nobody used the lazy group in: only the eager one tests.
    // Used after that, the lazy group tests at once, and at its next tick.
    time.clock.advance(std::chrono::seconds(60));
    settle();
    EXPECT_EQ(rounds, QStringList({"Eager"}));
    health.used("Lazy");
    settle();
    EXPECT_EQ(rounds, QStringList({"Eager", "Lazy"}));
    health.used("Lazy");
    time.clock.advance(std::chrono::seconds(60));
    settle();
    EXPECT_EQ(rounds.count("Lazy"), 2);
    rounds.clear();

    // Read again unchanged: no round; a changed definition tests at once.
    health.load(ProxyGroups::read(definitions, *table, {}));
    settle();
    EXPECT_TRUE(rounds.isEmpty());
    json changed = definitions;
    changed[1]["url"] = "http://other.test/";
    health.load(ProxyGroups::read(changed, *table, {}));
    settle();
    EXPECT_EQ(rounds, QStringList({"Eager"}));
}
