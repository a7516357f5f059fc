// The client's side of the link against the real core program: start,
// initialise, validate and read a subscription document, set it up, read
// and change the groups, and measure delays against a local HTTP server.

#include "core/core_controller.h"
#include "core/core_service.h"
#include "core/core_sync_watcher.h"
#include "core/line_framer.h"
#include "protocol_peers.h"
#include "support/fake_core.h"
#include "support/peer_process.h"

#include <QFile>
#include <QHttpServer>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace kerravo;
using nlohmann::json;

namespace {

struct CoreIntegration : ::testing::Test {
    QTemporaryDir home;
    QHttpServer web;
    quint16 webPort = 0;
    quint16 deadPort = test::closedPort();
    // Delay tests are real requests through the node: "near" is a real
    // Shadowsocks server in front of the web server.
    test::ReferenceServer nearServer;
    std::vector<CoreEvent> events;
    CoreEventListener *listener = nullptr; // also gets every event
    std::unique_ptr<CoreService> service;

    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        web.route("/generate_204",
                  [] { return QHttpServerResponse(QHttpServerResponder::StatusCode::NoContent); });
        webPort = web.listen(QHostAddress::LocalHost, 0);
        ASSERT_NE(webPort, 0);
        ASSERT_TRUE(nearServer.start(QStringLiteral("ss-server"), [](quint16 port, const QString &) {
            return QStringList{"-s", "127.0.0.1", "-p", QString::number(port),
                               "-k", "x",         "-m", "aes-128-gcm"};
        })) << "ss-server (scripts/setup-deps) did not start";
        CoreServiceOptions options = test::isolatedServiceOptions();
        options.corePath = test::PeerProcess::binPath(QStringLiteral("KerravoCore"));
        options.onEvent = [this](const CoreEvent &e) {
            events.push_back(e);
            if (listener)
                deliverCoreEvent(*listener, e);
        };
        service = std::make_unique<CoreService>(options);
    }

    QString testUrl() const { return QStringLiteral("http://127.0.0.1:%1/generate_204").arg(webPort); }

    json call(ActionMethod method, json data = nullptr) {
        const auto answer = test::runTask(service->invokeAction(method, std::move(data)), 20000);
        EXPECT_TRUE(answer && *answer) << actionMethodName(method).toStdString();
        return answer && *answer ? (*answer)->data : json();
    }

    json callText(ActionMethod method, const json &object) { return call(method, object.dump()); }

    QByteArray subscription() const {
        return QStringLiteral(R"(mixed-port: 7890
mode: rule
proxies:
  - {name: near, type: ss, server: 127.0.0.1, port: %4, cipher: aes-128-gcm, password: x}
  - {name: far, type: trojan, server: 127.0.0.1, port: %2, password: x}
  - {name: web, type: http, server: 127.0.0.1, port: %1}
proxy-groups:
  - {name: Proxy, type: select, proxies: [near, far, Auto, DIRECT]}
  - {name: Auto, type: url-test, proxies: [near, far], url: "%3"}
rules:
  - DOMAIN-SUFFIX,example.com,Proxy
  - MATCH,DIRECT
)")
            .arg(webPort)
            .arg(deadPort)
            .arg(testUrl())
            .arg(nearServer.port())
            .toUtf8();
    }
};

TEST_F(CoreIntegration, DrivesTheRealCoreFromStartToDelayTests) {
    EXPECT_EQ(test::runTask(service->preload(), 35000), std::optional<QString>(QString()));
    ASSERT_TRUE(service->hasCoreProcess());
    const qint64 pid = service->coreProcessId();

    EXPECT_EQ(call(ActionMethod::getIsInit), json(false));
    EXPECT_EQ(callText(ActionMethod::initClash, {{"home-dir", home.path().toStdString()}, {"version", 10}}),
              json(true));
    EXPECT_EQ(call(ActionMethod::getIsInit), json(true));

    // Validation of the downloaded document, handed over as its text.
    auto validate = [&](const QByteArray &document) {
        return call(ActionMethod::validateConfig, document.toStdString());
    };
    EXPECT_EQ(validate(subscription()), json(""));
    QByteArray broken = subscription();
    broken.replace("MATCH,DIRECT", "MATCH,Missing");
    EXPECT_EQ(validate(broken), json("rule 2 \"MATCH,Missing\": target \"Missing\" not found"));
    // A path is a document like any other text: read as YAML, never opened.
    EXPECT_EQ(validate("/etc/hostname"), json("the configuration must be a mapping"));
    // A document longer than a link line is refused before it is sent; the
    // link and the core stay up and the next call is answered.
    const QByteArray huge = subscription() + "# " + QByteArray(LineFramer::defaultLineLimit, 'x') + "\n";
    const auto refused = test::runTask(
        service->invokeAction(ActionMethod::validateConfig, huge.toStdString(), std::chrono::seconds(30)),
        40000);
    ASSERT_TRUE(refused && *refused);
    EXPECT_EQ((*refused)->code, ResultType::error);
    EXPECT_TRUE(
        QString::fromStdString((*refused)->data.get<std::string>()).contains("too large for the core link"));
    EXPECT_EQ(validate(subscription()), json(""));
    EXPECT_TRUE(service->isConnected());

    // The stored document read back as JSON, rules under "rule".
    const QString profile = home.filePath(QStringLiteral("1.yaml"));
    {
        QFile file(profile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(subscription());
    }
    const auto read =
        test::runTask(service->invokeAction(ActionMethod::getConfig, profile.toStdString()), 20000);
    ASSERT_TRUE(read && *read);
    ASSERT_EQ((*read)->code, ResultType::success);
    const ordered_json config = *(*read)->orderedData;
    EXPECT_EQ(config.begin().key(), "mixed-port");
    EXPECT_EQ(config["rule"].size(), 2u);
    EXPECT_FALSE(config.contains("rules"));
    const auto missing =
        test::runTask(service->invokeAction(ActionMethod::getConfig, "/nonexistent/x.yaml"), 20000);
    ASSERT_TRUE(missing && *missing);
    EXPECT_EQ((*missing)->code, ResultType::error);

    // Set-up from config.json with a stored choice.
    {
        QFile file(home.filePath(QStringLiteral("config.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(config.dump()));
    }
    EXPECT_EQ(callText(ActionMethod::setupConfig,
                       {{"selected-map", {{"Proxy", "far"}}}, {"test-url", testUrl().toStdString()}}),
              json(""));
    json proxies = call(ActionMethod::getProxies);
    EXPECT_EQ(proxies["GLOBAL"]["all"][0], "Proxy");
    EXPECT_EQ(proxies["Proxy"]["type"], "Selector");
    EXPECT_EQ(proxies["Proxy"]["now"], "far");
    EXPECT_EQ(proxies["Proxy"]["all"], (json{"near", "far", "Auto", "DIRECT"}));
    EXPECT_EQ(proxies["Auto"]["type"], "URLTest");
    EXPECT_EQ(proxies["near"]["type"], "Shadowsocks");
    EXPECT_EQ(proxies["far"]["type"], "Trojan");
    EXPECT_EQ(proxies["web"]["type"], "Http");
    EXPECT_EQ(proxies["REJECT"]["type"], "Reject");

    EXPECT_EQ(callText(ActionMethod::changeProxy, {{"group-name", "Proxy"}, {"proxy-name", "near"}}),
              json(""));
    EXPECT_EQ(call(ActionMethod::getProxies)["Proxy"]["now"], "near");
    EXPECT_EQ(callText(ActionMethod::changeProxy, {{"group-name", "Proxy"}, {"proxy-name", "web"}}),
              json("proxy \"web\" is not in group \"Proxy\""));

    // Delays measured for real: a reachable node and DIRECT are positive; a
    // node whose port refuses at once failed, which is not a time-out: -1
    // either way, the kind beside it.
    auto delay = [&](const char *name) {
        const json answer =
            callText(ActionMethod::asyncTestDelay,
                     {{"proxy-name", name}, {"timeout", 5000}, {"test-url", testUrl().toStdString()}});
        EXPECT_TRUE(answer.is_string());
        const json parsed = json::parse(answer.get<std::string>());
        EXPECT_EQ(parsed["name"], name);
        EXPECT_EQ(parsed["url"], testUrl().toStdString());
        EXPECT_EQ(parsed.contains("failure"), parsed["value"].get<int>() < 0) << parsed.dump();
        return parsed["value"].get<int>() < 0
                   ? json{{"value", parsed["value"]}, {"failure", parsed["failure"]}}
                   : json(parsed["value"].get<int>() > 0);
    };
    EXPECT_EQ(delay("DIRECT"), json(true));
    EXPECT_EQ(delay("near"), json(true));
    EXPECT_EQ(delay("far"), json({{"value", -1}, {"failure", "error"}}));
    EXPECT_EQ(delay("REJECT"), json({{"value", -1}, {"failure", "error"}}));
    // After the tests the url-test group uses the reachable node.
    EXPECT_EQ(call(ActionMethod::getProxies)["Auto"]["now"], "near");

    const json memory = call(ActionMethod::getMemory);
    ASSERT_TRUE(memory.is_string());
    EXPECT_GT(QString::fromStdString(memory.get<std::string>()).toLongLong(), 0);

    // Only files inside the home folder may be deleted.
    const QString inside = home.filePath(QStringLiteral("old.yaml"));
    QFile(inside).open(QIODevice::WriteOnly);
    EXPECT_EQ(call(ActionMethod::deleteFile, inside.toStdString()), json(""));
    EXPECT_FALSE(QFile::exists(inside));
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(QStringLiteral("keep"));
    QFile(outside).open(QIODevice::WriteOnly);
    for (const QString &path : {outside,
                                home.path() + QStringLiteral("/../") +
                                    QFileInfo(elsewhere.path()).fileName() + QStringLiteral("/keep"),
                                home.path() + QStringLiteral("/."), home.filePath(QStringLiteral("sub/.."))})
        EXPECT_NE(call(ActionMethod::deleteFile, path.toStdString()), json("")) << path.toStdString();
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("config.json"))));
    // A folder inside the home folder goes with its content.
    QDir().mkpath(home.filePath(QStringLiteral("providers/1/rules")));
    EXPECT_EQ(call(ActionMethod::deleteFile, home.filePath(QStringLiteral("providers/1")).toStdString()),
              json(""));
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("providers/1"))));

    // Stopping ends the core process itself.
    EXPECT_EQ(test::runTask(service->destroy(), 10000), std::optional<bool>(true));
    EXPECT_TRUE(test::waitUntil([pid] { return ::kill(static_cast<pid_t>(pid), 0) != 0; }));
}

TEST_F(CoreIntegration, StartingAgainReplacesTheRunningCore) {
    EXPECT_EQ(test::runTask(service->preload(), 35000), std::optional<QString>(QString()));
    const qint64 first = service->coreProcessId();
    EXPECT_EQ(test::runTask(service->preload(), 35000), std::optional<QString>(QString()));
    EXPECT_NE(service->coreProcessId(), first);
    EXPECT_TRUE(test::waitUntil([first] { return ::kill(static_cast<pid_t>(first), 0) != 0; }));
    EXPECT_EQ(call(ActionMethod::getIsInit), json(false));
}

// What the application's restart does with the link: the old core goes, a
// new one is started and connects.
// A core that ends by itself: the link is torn down, the crash is shown, and
// nothing starts a core again behind the user's back.
TEST_F(CoreIntegration, ACoreThatEndsByItselfTearsTheLinkDownAndStaysDown) {
    EXPECT_EQ(test::runTask(service->preload(), 35000), std::optional<QString>(QString()));
    const qint64 first = service->coreProcessId();
    CoreControllerOptions c;
    c.service = service.get();
    CoreController controller(c);
    CoreStatus status = CoreStatus::connected;
    QStringList silenced, shown;
    int lost = 0;
    CoreSyncHooks hooks{
        .addLog = [](const Log &) {},
        .addRequest = [](const TrackerInfo &) {},
        .setDelay = [](const Delay &) {},
        .updateGroupsDebounce = [] {},
        .setProvider = [](const ExternalProvider &) {},
        .showMessage = [&shown](const QString &s) { shown << s; },
        .showAppMessage = [&shown](const QString &s) { shown << s; },
        .coreRestarting = [] { return false; },
        .clearCoreRestarting = [] {},
        .coreStatus = [&status] { return status; },
        .setCoreStatus = [&status](CoreStatus s) { status = s; },
        .console = [&silenced](const QString &s) { silenced << s; },
        .coreLost = [&lost] { ++lost; },
    };
    CoreSyncWatcher watcher(hooks, &controller);
    listener = &watcher;

    ::kill(static_cast<pid_t>(first), SIGKILL);
    ASSERT_TRUE(test::waitUntil([&] { return status == CoreStatus::disconnected; }, 40000));
    // The lost link is a network error: logged, not shown.
    EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
    EXPECT_FALSE(silenced.isEmpty());
    EXPECT_EQ(lost, 1) << "what counted on the core is told it is gone";
    EXPECT_TRUE(test::waitUntil([&] { return service->coreProcessId() <= 0; }, 10000))
        << service->coreProcessId();
    listener = nullptr;
}

TEST_F(CoreIntegration, TheCoreEndsWithTheClient) {
    EXPECT_EQ(test::runTask(service->preload(), 35000), std::optional<QString>(QString()));
    const qint64 pid = service->coreProcessId();
    ASSERT_GT(pid, 0);
    service.reset();
    EXPECT_TRUE(test::waitUntil([pid] { return ::kill(static_cast<pid_t>(pid), 0) != 0; }));
}

} // namespace
