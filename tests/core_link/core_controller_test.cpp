/*
 * Tests the layer between the program and its core against a fake core and a clock moved by hand.
 * The controller turns calls into actions on the service's connection and decodes the answers or
 * falls back to set values. In the other direction, core events pass through the event manager or
 * straight into the sync watcher, which acts on the program through hooks that these tests record.
 * Further tests cover the JSON text of parameters and tasks run on a worker. A test connects the
 * fake core first if it needs actions to arrive, and waits for them before it answers or moves the
 * clock.
 */
#include "core/core_controller.h"
#include "core/core_event_manager.h"
#include "core/core_sync_watcher.h"
#include "support/fake_core.h"
#include "support/manual_clock.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include "models/record_fields.h"

#include <gtest/gtest.h>

using namespace kerravo;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// The value stays empty while the task runs and also when it threw; done and error tell the two
// apart.
template <typename T> struct Outcome {
    bool done = false;
    std::optional<T> value;
    QString error;
};

// Awaits a task and stores its result or its exception's text. Setting done comes last, so whoever
// sees it can read the other two.
template <typename T> QCoro::Task<> track(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out) {
    try {
        out->value = co_await task;
    } catch (const std::exception &e) {
        out->error = QString::fromUtf8(e.what());
    }
    out->done = true;
}

// Lets a test hold several operations open at once. A QCoro task runs up to its first suspension
// right away, so calls started in order also send in order. The coroutine shares the outcome, so a
// task ending late still writes to live memory.
template <typename T> std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task) {
    auto out = std::make_shared<Outcome<T>>();
    track(std::move(task), out);
    return out;
}

struct ControllerTest : ::testing::Test {
    // Order matters here: the service and the controller keep pointers to what is declared above
    // them, and members are destroyed from the bottom up.
    ManualClock clock;
    QTemporaryDir home;
    QTemporaryDir noAssets; // the build's geo files stay out of these tests
    QStringList console;
    std::unique_ptr<CoreService> service;
    std::unique_ptr<CoreController> controller;
    test::FakeCore core;

    void SetUp() override {
        service = std::make_unique<CoreService>(test::isolatedServiceOptions(&clock));
        CoreControllerOptions c;
        c.service = service.get();
        c.clock = &clock;
        c.homeDir = [this] { return home.path(); };
        c.assetsDir = noAssets.path();
        c.console = [this](const QString &s) { console << s; };
        controller = std::make_unique<CoreController>(c);
    }

    // The secret has to be issued before the fake core can present it. A failed ASSERT leaves only
    // this function, and the calling test goes on.
    void connectCore() {
        ASSERT_TRUE(core.connectTo(service->port(), service->issueSecret()));
        ASSERT_TRUE(test::waitUntil([&] { return service->isConnected(); }));
    }
};

// Eleven operations are sent and none is answered. When its time runs out each gives a neutral
// value instead of throwing, so callers need no special case for a silent core.
TEST_F(ControllerTest, EveryOperationGivesItsValueWhenNoAnswerComes) {
    connectCore();
    auto isInit = start(controller->getIsInit());
    auto validate = start(controller->validateConfig("a: 1"));
    auto traffic = start(controller->getTraffic(true));
    auto connections = start(controller->fetchConnections());
    auto memory = start(controller->getMemory());
    auto providers = start(controller->getExternalProviders());
    auto provider = start(controller->getExternalProvider("p"));
    auto config = start(controller->getConfig("1"));
    auto listener = start(controller->startListener());
    auto proxies = start(controller->getProxies());
    auto delay = start(controller->asyncTestDelay("http://t/", "n1"));
    // The clock may move only after all requests are out; otherwise time would pass before some of
    // them had begun to wait.
    ASSERT_TRUE(core.waitForActions(11));
    clock.advance(6s);
    // The delay test has its own 6 s limit and records a failure.
    ASSERT_TRUE(delay->done);
    EXPECT_EQ(*delay->value, (Delay{"n1", "http://t/", -1}));
    EXPECT_FALSE(isInit->done);
    // 6 s and 174 s make 180 s in all, by which the remaining operations have given up.
    clock.advance(174s);
    test::waitUntil([&] { return provider->done && providers->done; });
    EXPECT_EQ(isInit->value, std::optional<bool>(false));
    EXPECT_EQ(validate->value, std::optional<QString>(QString()));
    EXPECT_EQ(*traffic->value, Traffic{});
    ASSERT_TRUE(connections->value);
    EXPECT_FALSE(connections->value->has_value()); // nothing known, not "no connections"
    EXPECT_EQ(memory->value, std::optional<qint64>(0));
    EXPECT_TRUE(providers->value->isEmpty());
    ASSERT_TRUE(provider->done);
    // The outer value is there, as the call did finish; the provider inside it is not.
    EXPECT_FALSE(*provider->value);
    EXPECT_EQ(*config->value, ordered_json::object());
    EXPECT_EQ(listener->value, std::optional<bool>(false));
    EXPECT_EQ(*proxies->value, json::object());
}

// Covers the way out and the way back: first the exact data of each action, then how odd answers
// are read. Actions arrive in the order of the calls, so a[0] belongs to changeProxy and a[5] to
// the delay test.
TEST_F(ControllerTest, AnswersAreDecodedAndParametersTravelAsJsonText) {
    connectCore();
    auto init = start(controller->init(10));
    EXPECT_TRUE(init->done || init->error.isEmpty());
    // No geo assets here: init fails before sending anything.
    ASSERT_TRUE(init->done);
    EXPECT_TRUE(init->error.startsWith("cannot read the asset GEOIP.metadb")) << init->error.toStdString();
    EXPECT_TRUE(console.value(0).startsWith("[CoreController] initGeo 失败: "));

    auto change = start(controller->changeProxy({"G", "n"}));
    auto traffic = start(controller->getTraffic(false));
    auto connections = start(controller->fetchConnections());
    auto config = start(controller->getConfig("7"));
    auto memory = start(controller->getMemory());
    auto delay = start(controller->asyncTestDelay("http://t/", "n1"));
    ASSERT_TRUE(core.waitForActions(6));
    const auto &a = core.actions;
    // Records travel as a string holding JSON text, not as a nested object, while a plain value
    // such as the flag below goes as it is.
    EXPECT_EQ(a[0]["data"], R"({"group-name":"G","proxy-name":"n"})");
    EXPECT_EQ(a[1]["data"], false);
    // The caller gives just the profile's id; the controller builds the path under the home
    // folder.
    EXPECT_EQ(a[3]["data"], QDir(home.path()).filePath("profiles/7.yaml").toStdString());
    EXPECT_EQ(a[5]["data"], R"({"proxy-name":"n1","timeout":5000,"test-url":"http://t/"})");
    core.answer(a[0], "");
    core.answer(a[1], "");                 // an empty text: zeros
    core.answer(a[2], R"({"other":1})");   // no "connections": an empty list
    core.answer(a[3], "bad document", -1); // raises the core's text
    core.answer(a[4], "1234");
    core.answer(a[5], "not a delay"); // unreadable: a failed test
    ASSERT_TRUE(test::waitUntil([&] { return delay->done && memory->done && config->done; }));
    EXPECT_EQ(change->value, std::optional<QString>(QString()));
    EXPECT_EQ(*traffic->value, Traffic{});
    ASSERT_TRUE(connections->value && *connections->value);
    EXPECT_TRUE((*connections->value)->isEmpty());
    EXPECT_EQ(config->error, "bad document");
    EXPECT_EQ(memory->value, std::optional<qint64>(1234));
    // An unreadable delay answer becomes a result of -1, the same as a timeout, and not an
    // exception.
    EXPECT_EQ(delay->value->value, std::optional<qint64>(-1));
}

TEST_F(ControllerTest, FireAndForgetReturnsBeforeTheActionIsWritten) {
    connectCore();
    controller->closeConnections();
    controller->resetTraffic();
    // Takes in what has arrived so far. Nothing has, since the writing waits for the event loop,
    // which the next wait runs; the two actions then come in call order.
    core.read();
    EXPECT_TRUE(core.actions.empty());
    ASSERT_TRUE(core.waitForActions(2));
    EXPECT_EQ(core.actions[0]["method"], "closeConnections");
    EXPECT_EQ(core.actions[1]["method"], "resetTraffic");
}

// Bytes that pass the geo data check for `name`, carrying `text`.
QByteArray geoBytes(const QString &name, const QByteArray &text) {
    // One marker byte, one length byte, then the text: "mine" is announced with length 4. The
    // length has a single byte, so the texts must be short.
    if (name.endsWith(".dat"))
        return QByteArray("\x0A") + char(text.size()) + text;
    // The other formats are known by the MaxMind marker near their end. The escape \xEF stops by
    // itself because M is no hex digit.
    return text + QByteArray("\xAB\xCD\xEFMaxMind.com");
}

TEST_F(ControllerTest, InitGeoCopiesOnlyFilesThatAreMissingOrNotWhole) {
    QTemporaryDir assets;
    // Each asset carries its own name, so a file copied to the wrong place would show.
    for (const char *name : CoreController::geoFiles) {
        QFile f(QDir(assets.path()).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(geoBytes(name, QByteArray("asset ") + name));
    }
    auto write = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    const QDir home(this->home.path());
    // A whole file with other content than the asset: it must be kept, which proves that being
    // different is no reason to copy.
    write(home.filePath("GEOIP.dat"), geoBytes("GEOIP.dat", "mine"));
    // Announces 127 bytes and has 7. The literal is in two parts because a "c" right after \x7F
    // would be read as part of the escape.
    write(home.filePath("GEOSITE.dat"), QByteArray("\x0A\x7F") + "cut off"); // shorter than it says
    write(home.filePath("ASN.mmdb"), "");
    // An error page saved under the data file's name: not empty, but without the marker.
    write(home.filePath("GEOIP.metadb"), "<html>502 Bad Gateway</html>");
    CoreControllerOptions c;
    c.service = service.get();
    c.homeDir = [this] { return this->home.path(); };
    c.assetsDir = assets.path();
    CoreController controller(c);
    controller.initGeo();
    for (const char *name : CoreController::geoFiles) {
        QFile f(home.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        EXPECT_EQ(f.readAll(), QString(name) == "GEOIP.dat" ? geoBytes(name, "mine")
                                                            : geoBytes(name, QByteArray("asset ") + name))
            << name;
    }

    // A broken asset is an error, and no file is written from it.
    CoreControllerOptions nested = c;
    // A folder that does not exist yet, so no file there could make the copy needless.
    nested.homeDir = [this] { return this->home.filePath("nested/home"); };
    // Has no marker, so the asset itself fails the check. It is written after the first part has
    // used the good one.
    write(QDir(assets.path()).filePath("GEOIP.metadb"), "truncated");
    CoreController broken(nested);
    EXPECT_THROW(broken.initGeo(), CoreError);
    EXPECT_FALSE(QFile::exists(this->home.filePath("nested/home/GEOIP.metadb")));
}

// Keeps the calls in order as short texts. Delays and requests are noted without content, since
// the tests only need to know that they came.
struct RecordingListener : CoreEventListener {
    QStringList seen;
    void onLog(const Log &l) override { seen << "log:" + l.payload; }
    void onDelay(const Delay &) override { seen << "delay"; }
    void onRequest(const TrackerInfo &) override { seen << "request"; }
    void onLoaded(const QString &n) override { seen << "loaded:" + n; }
    void onCrash(const QString &m) override { seen << "crash:" + m; }
};

// Uses the two ways in: add() queues an event for the event loop, while dispatch() delivers it
// before returning.
TEST(CoreEventManagerTest, DeliversInOrderAfterAddingAndDropsNoiseInTheBackground) {
    CoreEventManager manager;
    QStringList console;
    manager.setConsole([&](const QString &s) { console << s; });
    RecordingListener listener;
    manager.addListener(&listener);

    manager.add({CoreEventType::log, json{{"Payload", "a"}}});
    manager.add({CoreEventType::loaded, json("p")});
    // A log event must be an object, so decoding this one fails. It stands between good events to
    // show that those behind it are still delivered.
    manager.add({CoreEventType::log, json("not an object")});
    manager.add({CoreEventType::crash, json("x")});
    EXPECT_TRUE(listener.seen.isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return listener.seen.size() == 3; }));
    EXPECT_EQ(listener.seen, (QStringList{"log:a", "loaded:p", "crash:x"}));
    // The malformed event's error is logged; the others still arrive.
    ASSERT_EQ(console.size(), 1);
    EXPECT_TRUE(console.front().startsWith("[CoreEventManager] ")) << console.front().toStdString();

    // Back in the foreground without having left it: nothing to say.
    manager.resumeForeground();
    EXPECT_EQ(console.size(), 1);
    manager.enterBackground();
    // In the background the 3 logs and 2 requests are dropped, which makes 5, while the delay
    // between them still gets through.
    for (int i = 0; i < 3; ++i)
        manager.dispatch({CoreEventType::log, json::object()});
    manager.dispatch({CoreEventType::delay, json{{"name", "n"}, {"url", "u"}}});
    for (int i = 0; i < 2; ++i)
        manager.dispatch({CoreEventType::request, json::object()});
    EXPECT_EQ(manager.droppedCount(), 5);
    EXPECT_EQ(listener.seen.last(), "delay");
    // Reports the count and resets it, so the next stay in the background starts from 0.
    manager.resumeForeground();
    EXPECT_EQ(console.last(), "[CoreEventManager] 恢复前台，后台期间丢弃了 5 个事件");
    EXPECT_EQ(manager.droppedCount(), 0);
}

// Adds a watcher whose hooks write into these fields, which stand in for the program's state. The
// watcher is a member of the derived fixture and so is destroyed before the controller it points
// to.
struct WatcherTest : ControllerTest {
    QStringList shown, appMessages, logs;
    std::vector<Delay> delays;
    int groupRefreshes = 0, losses = 0;
    bool restarting = false;
    CoreStatus status = CoreStatus::connected;
    std::unique_ptr<CoreSyncWatcher> watcher;

    // Builds a fresh set of hooks bound to this fixture, so a test can change one hook for a
    // watcher of its own.
    CoreSyncHooks hooks() {
        return CoreSyncHooks{
            .addLog =
                [this](const Log &log) {
                    logs << enumName(log.logLevel) + "|" + log.payload;
                    // 19 is the length of a time such as "2001-01-01 00:00:00". Events without a
                    // time are checked too, so one must have been filled in.
                    EXPECT_EQ(log.dateTime.size(), 19);
                },
            .addRequest = [](const TrackerInfo &) {},
            .setDelay = [this](const Delay &d) { delays.push_back(d); },
            .updateGroupsDebounce = [this] { ++groupRefreshes; },
            .setProvider = [](const ExternalProvider &) {},
            .showMessage = [this](const QString &s) { shown << s; },
            .showAppMessage = [this](const QString &s) { appMessages << s; },
            .coreRestarting = [this] { return restarting; },
            .clearCoreRestarting = [this] { restarting = false; },
            .coreStatus = [this] { return status; },
            .setCoreStatus = [this](CoreStatus s) { status = s; },
            .console = [this](const QString &s) { console << s; },
            .coreLost = [this] { ++losses; },
        };
    }

    void SetUp() override {
        // Must run first, as it creates the controller handed to the watcher.
        ControllerTest::SetUp();
        watcher = std::make_unique<CoreSyncWatcher>(hooks(), controller.get(), &clock);
    }
};

TEST_F(WatcherTest, CoreErrorsAreShownUnlessTheyAreNetworkErrors) {
    // Read as the event delivery reads them.
    auto deliver = [this](json data) { deliverCoreEvent(*watcher, {CoreEventType::log, std::move(data)}); };
    deliver({{"LogLevel", "error"},
             {"Payload", "unexpected EOF while reading"},
             {"dateTime", "2001-01-01 00:00:00"}});
    deliver({{"LogLevel", "error"}, {"Payload", "dial failed"}});
    deliver({{"Payload", "plain"}});
    // All three are stored; the filter decides only what is shown. The last one had no level and
    // counts as info.
    EXPECT_EQ(logs, (QStringList{"error|unexpected EOF while reading", "error|dial failed", "info|plain"}));
    EXPECT_EQ(shown, QStringList{"dial failed"});
    EXPECT_EQ(console,
              QStringList{"[CORE_MANAGER] 检测到网络错误日志，静默处理: unexpected EOF while reading"});
    // Addresses with their tokens never reach the stored log lines.
    logs.clear();
    deliver({{"LogLevel", "warning"},
             {"Payload",
              "provider \"p\": download failed: https://panel.test/api/v1/client/subscribe?token=abc"}});
    ASSERT_EQ(logs.size(), 1);
    EXPECT_FALSE(logs[0].contains("abc")) << logs[0].toStdString();
    EXPECT_TRUE(logs[0].contains("https://panel.test/")) << logs[0].toStdString();
    // An unknown level or a wrong shape throws out of the delivery, so the caller has to catch it.
    EXPECT_THROW(deliver({{"LogLevel", "loud"}}), std::exception);
    EXPECT_THROW(deliver(json("not an object")), std::exception);
}

// Follows the connection status through several crashes. What the user sees depends on the message
// and on the restart flag; whether a core counts as lost depends on the status and on that flag.
TEST_F(WatcherTest, ACrashTearsTheLinkDownAndARestartSilencesOne) {
    connectCore();
    restarting = true;
    watcher->onCrash("core panicked");
    EXPECT_TRUE(appMessages.isEmpty());
    // The flag covers one crash and is used up by it, so a later crash is reported again.
    EXPECT_FALSE(restarting);
    EXPECT_EQ(status, CoreStatus::disconnected);
    EXPECT_TRUE(core.waitClosed());
    EXPECT_EQ(losses, 0) << "a restart starts the proxy again itself";

    watcher->onCrash("socket done");
    EXPECT_TRUE(appMessages.isEmpty());
    EXPECT_EQ(console.last(), "[CORE_MANAGER] 检测到网络崩溃错误，静默处理: socket done");
    EXPECT_EQ(losses, 0) << "not connected: nothing was lost";
    // Still disconnected, so no loss is counted, but the message is no network error and the user
    // sees it.
    watcher->onCrash("core panicked again");
    EXPECT_EQ(appMessages, QStringList{"core panicked again"});

    // A connected core gone by itself, silenced or not, is a lost core.
    for (const char *message : {"socket done", "core panicked"}) {
        // Each crash sets the status to disconnected, so it has to be set back for the second
        // message to count as a loss.
        status = CoreStatus::connected;
        watcher->onCrash(QString::fromLatin1(message));
        EXPECT_EQ(status, CoreStatus::disconnected);
    }
    EXPECT_EQ(losses, 2);
}

// The loaded event makes the watcher ask the core for the provider. The watcher is gone before the
// answer comes, and the late answer must not reach its hooks.
TEST_F(WatcherTest, AProviderRefreshOutlivingTheWatcherChangesNothing) {
    connectCore();
    int providersSet = 0;
    // Replaces one hook in a copy; the others still write to the fixture, so groupRefreshes would
    // show a late refresh as well.
    CoreSyncHooks counting = hooks();
    counting.setProvider = [&](const ExternalProvider &) { ++providersSet; };
    auto shortLived = std::make_unique<CoreSyncWatcher>(counting, controller.get(), &clock);
    deliverCoreEvent(*shortLived, {CoreEventType::loaded, json("pp")});
    ASSERT_TRUE(core.waitForActions(1));
    shortLived.reset();
    core.answer(core.actions[0], json{{"name", "pp"}, {"type", "Proxy"}, {"vehicle-type", "HTTP"}}.dump());
    // Goes past both the refresh delay and the 180 s within which requests give up. The event
    // rounds then give leftover work its chance to run before the counters are read.
    clock.advance(200s);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(providersSet, 0);
    EXPECT_EQ(groupRefreshes, 0);
}

TEST_F(WatcherTest, DelaysRefreshTheGroupsOnceAfterTheyStop) {
    // The fraction is cut off, not rounded: 120.6 is stored as 120. The null value below stays
    // empty and does not become 0.
    deliverCoreEvent(*watcher, {CoreEventType::delay, json{{"name", "a"}, {"url", "u"}, {"value", 120.6}}});
    clock.advance(3s);
    deliverCoreEvent(*watcher, {CoreEventType::delay, json{{"name", "b"}, {"url", "u"}, {"value", nullptr}}});
    // This is 7.999 s after the first delay and 4.999 s after the second. Still no refresh, so the
    // second delay restarted the 5 s wait; the next millisecond completes it.
    clock.advance(4999ms);
    EXPECT_EQ(groupRefreshes, 0);
    clock.advance(1ms);
    EXPECT_EQ(groupRefreshes, 1);
    ASSERT_EQ(delays.size(), 2u);
    EXPECT_EQ(delays[0].value, std::optional<qint64>(120));
    EXPECT_EQ(delays[1].value, std::nullopt);
}

} // namespace

namespace {

TEST(CoreParamsTest, EveryFieldListNamesEveryMemberOfItsRecord) {
    // A record whose list does not match reports its gap as text, so a failure shows the gap next
    // to the record's name.
    for (const auto &check : record::fieldListChecks())
        EXPECT_EQ(check.gap(), QString()) << check.name;
}

TEST(CoreParamsTest, ParameterRecordsTravelAsCompactJsonTextInTheirKeyOrder) {
    EXPECT_EQ(paramsText(InitParams{"/home/k", 10}), R"({"home-dir":"/home/k","version":10})");
    SetupParams setup;
    // A name outside ASCII must stay as plain UTF-8 in the text and not turn into escapes.
    setup.selectedMap.insert("Proxy", "节点");
    setup.testUrl = "http://t/";
    EXPECT_EQ(paramsText(setup), R"({"selected-map":{"Proxy":"节点"},"test-url":"http://t/"})");
    // Empty fields are written too, so the core sees the same keys each time.
    EXPECT_EQ(paramsText(SetupParams{}), R"({"selected-map":{},"test-url":""})");
    UpdateParams update;
    update.mode = Mode::global;
    const json written = json::parse(paramsText(update));
    // By default the controller is closed, which is sent as an empty address.
    EXPECT_EQ(written["external-controller"], "");
    EXPECT_EQ(written["mode"], "global");
    EXPECT_EQ(written["find-process-mode"], "off");
    EXPECT_TRUE(written["tun"].is_object());
    // The order has to be looked up in the text, because a parsed json object sorts its keys:
    // "mixed-port" would then come before "tun".
    const std::string text = paramsText(update);
    EXPECT_LT(text.find("\"tun\""), text.find("\"mixed-port\""));
    EXPECT_LT(text.find("\"external-controller\""), text.find("\"unified-delay\""));
    update.externalController = ExternalControllerStatus::open;
    update.secret = QStringLiteral("0123abcd");
    EXPECT_EQ(json::parse(paramsText(update))["external-controller"], "127.0.0.1:9090");
    // The open controller goes with its secret, which the core needs to open it.
    EXPECT_EQ(json::parse(paramsText(update))["secret"], "0123abcd");
}

} // namespace

#include "core/worker_task.h"

#include <latch>

namespace {

// The work runs in real time and the manual clock governs just the limit, so the first two tasks
// finish without the clock being moved.
TEST(WorkerTaskTest, GivesTheResultPassesFailuresOnAndTimesOutAfterSixtySeconds) {
    ManualClock clock;
    auto ok = start(runWorkerTask(
        QStringLiteral("encode"), [] { return QStringLiteral("done"); }, &clock));
    auto failing = start(runWorkerTask(
        QStringLiteral("decode"), []() -> int { throw std::runtime_error("bad input"); }, &clock));
    ASSERT_TRUE(test::waitUntil([&] { return ok->done && failing->done; }));
    EXPECT_EQ(ok->value, std::optional<QString>("done"));
    EXPECT_EQ(failing->error, "bad input");

    // Holds the third task back until the test lets it go. Worker and test share the latch, so it
    // stays valid even if the worker ends after the test.
    auto release = std::make_shared<std::latch>(1);
    auto slow = start(runWorkerTask(
        QStringLiteral("getGroups"),
        [release] {
            release->wait();
            return 1;
        },
        &clock));
    // 59999 ms must not end the task and one more millisecond must, which fixes the limit at
    // exactly 60 s.
    clock.advance(59999ms);
    EXPECT_FALSE(slow->done);
    clock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return slow->done; }));
    EXPECT_EQ(slow->error, "getGroups timed out after 60 s");
    // The timeout ends the waiting, not the work: the worker is still blocked on the latch and
    // would stay so without this.
    release->count_down();
}

} // namespace
