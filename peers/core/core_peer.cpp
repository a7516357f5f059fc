/*
 * Answers the link's actions by name and holds the configuration they work on. A request enters
 * through handle, which serves what needs this object's own state and passes the rest to the data
 * plane. initClash has to come first, because set-up and the file actions refuse to work without a
 * home folder. Set-up, updates and patches all end in applyConfig, which hands the result to the
 * plane, the groups and the controller. Delay tests from the link and from the group health checks
 * share one method, which records their results in the registry.
 */
#include "core_peer.h"

#include "config_check.h"
#include "controller/external_controller.h"
#include "core/worker_task.h"
#include "data_plane_actions.h"
#include "dataplane/data_plane.h"
#include "dataplane/http_fetcher.h"
#include "dataplane/json_fields.h"
#include "dataplane/yaml_json.h"
#include "models/delay.h"
#include "runtime/clock.h"
#include "runtime/redact.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <malloc.h>
#include <unistd.h>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// The replace handler turns bytes that are not UTF-8 into replacement characters; the default
// strict one would throw on them.
std::string dump(const json &v) {
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}
std::string textAnswer(const QString &s) {
    return dump(json(s.toStdString()));
}

// A value of any other type reads as empty, so callers treat a missing, null or mistyped field
// alike.
QString str(const json &v) {
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

// Returns the error text, or an empty one once the file was opened; after a failed open `bytes`
// stays as it was.
QString readFileText(const QString &path, QByteArray &bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("open %1: %2").arg(path, file.errorString());
    bytes = file.readAll();
    return {};
}
} // namespace

qint64 residentMemory() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // The second field counts resident pages: 2500 pages of 4096 bytes give 10240000.
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

CorePeer::CorePeer(QObject *parent) : QObject(parent) {
    // The plane is made first, because the tester and the connections below take its pointer.
    plane_ = std::make_unique<DataPlane>();
    tester_ = DelayTester(plane_.get());
    GroupHealth::Wiring health;
    health.test = [this](QString name, QString url, int timeoutMs, StatusRanges expected) {
        return testDelay(std::move(name), std::move(url), timeoutMs, std::move(expected));
    };
    health.defaultUrl = [this] { return testUrl_; };
    health.log = [this](const QString &text) { plane_->log(LogLevel::debug, text); };
    health_ = std::make_unique<GroupHealth>(std::move(health));
    // The plane asks back through these callbacks: the registry tells a group's current member and
    // a proxy's state, and the health checks hear which groups are in use.
    plane_->setGroupState({.currentOf = [this](const QString &group) { return registry_.nowOf(group); },
                           .aliveOf = [this](const QString &proxy,
                                             const QString &url) { return registry_.aliveOf(proxy, url); },
                           .used = [this](const QString &group) { health_->used(group); }});
    connect(plane_.get(), &DataPlane::event, this, &CorePeer::event);
    // Proxies that a provider brings later join their groups at once.
    connect(plane_.get(), &DataPlane::providersChanged, this, [this] { loadGroups(); });
    connect(plane_.get(), &DataPlane::dialFailed, this,
            [this](const QStringList &chains, bool refused) { health_->dialFailed(chains, refused); });
    controller_ = std::make_unique<ExternalController>(*this);
}

// Defined here, where the owned types are complete; the header only declares the plane and the
// controller, and their unique pointers could not delete them there.
CorePeer::~CorePeer() = default;

void CorePeer::log(LogLevel level, const QString &text) {
    // Nothing is emitted until startLog sets the flag, and the text passes through redaction
    // before it leaves.
    if (logging_)
        emit event(QStringLiteral("log"), json{{"LogLevel", logLevelName(level).toStdString()},
                                               {"Payload", redactSecrets(text).toStdString()}});
}

// The arguments come by value because the coroutine can be suspended after its caller's own
// objects are gone; a reference could then dangle.
QCoro::Task<CorePeer::Answer> CorePeer::handle(QString method, json data) {
    const std::optional<ActionMethod> known = actionMethodFromName(method);
    if (!known)
        co_return Answer{textAnswer(QStringLiteral("unsupported action: %1").arg(method)), -1};
    switch (*known) {
    case ActionMethod::initClash: {
        bool ok = false;
        initClash(data, ok);
        co_return Answer{dump(json(ok))};
    }
    case ActionMethod::getIsInit:
        co_return Answer{dump(json(isInit_))};
    case ActionMethod::forceGc: {
        // Returns free heap memory to the system, the nearest thing to a collection here.
        malloc_trim(0);
        co_return Answer{dump(json(true))};
    }
    case ActionMethod::validateConfig: {
        // The document comes as its text (a client checks that it fits a
        // link line before it sends it).
        if (!data.is_string())
            co_return Answer{textAnswer(QStringLiteral("validateConfig takes the document as a text"))};
        QByteArray document = QByteArray::fromStdString(data.get<std::string>());
        // Drops the parsed copy, so that a large document is not held twice while the worker runs.
        data = nullptr;
        // Subscription documents are read on a worker: the traffic thread goes on.
        QPointer<CorePeer> self(this);
        auto work = [text = std::move(document)] {
            // An exception becomes the error text here, so a document that makes the parser or the
            // check throw is answered like any other bad one.
            try {
                const YamlResult yaml = yamlToJson(text);
                return yaml.error.isEmpty() ? checkConfig(yaml.value) : yaml.error;
            } catch (const std::exception &e) {
                return QString::fromUtf8(e.what());
            }
        };
        QCoro::Task<QString> checking = runWorkerTask(QStringLiteral("validateConfig"), std::move(work));
        const QString error = co_await std::move(checking);
        // The peer may have been destroyed during the wait, so this comes before anything else
        // after resuming.
        if (!self)
            co_return Answer{textAnswer(QStringLiteral("the core stopped")), -1};
        // A rejected document still has code 0: the text is the verdict, and it is empty when the
        // document passed.
        co_return Answer{textAnswer(error)};
    }
    case ActionMethod::getConfig: {
        Answer answer = co_await getConfig(data);
        co_return answer;
    }
    case ActionMethod::setupConfig:
        co_return Answer{textAnswer(setupConfig(data))};
    case ActionMethod::updateConfig:
        co_return Answer{textAnswer(updateConfig(data))};
    case ActionMethod::getProxies:
        co_return Answer{registry_.report()};
    case ActionMethod::changeProxy:
        co_return Answer{textAnswer(changeProxy(data))};
    case ActionMethod::asyncTestDelay: {
        // Awaited apart from the aggregate: GCC 12 destroys a co_await result
        // inside a braced initialiser twice.
        std::string delay = co_await asyncTestDelay(std::move(data));
        co_return Answer{std::move(delay)};
    }
    case ActionMethod::getMemory:
        co_return Answer{textAnswer(QString::number(residentMemory()))};
    case ActionMethod::deleteFile:
        co_return Answer{textAnswer(deleteFile(data))};
    case ActionMethod::startLog:
        // Breaks instead of answering, so that the plane gets the action too; the flag governs
        // only the messages of this object's log method.
        logging_ = true;
        break;
    case ActionMethod::stopLog:
        logging_ = false;
        break;
    default:
        break;
    }
    // Reached by every action the switch did not answer itself. One that gets no answer here
    // either ends as unsupported, with code -1.
    auto answer = co_await handleDataPlaneAction(plane_.get(), *known, data);
    if (answer)
        co_return Answer{dump(*answer)};
    co_return Answer{textAnswer(QStringLiteral("unsupported action: %1").arg(method)), -1};
}

// Success is told through `ok`; the returned text is empty on every path.
QString CorePeer::initClash(const json &data, bool &ok) {
    const auto params = objectIn(data);
    ok = false;
    if (!params)
        return {};
    const QString home = str(params->value("home-dir", json()));
    // The folder has to exist before its path is resolved, because canonicalFilePath gives an
    // empty string for a missing one.
    if (home.isEmpty() || !QDir().mkpath(home))
        return {};
    // Kept canonical: every path the client names is checked against it.
    homeDir_ = QFileInfo(home).canonicalFilePath();
    if (homeDir_.isEmpty())
        return {};
    isInit_ = true;
    ok = true;
    log(LogLevel::info, QStringLiteral("core initialised in %1").arg(homeDir_));
    return {};
}

QString CorePeer::readHomeFile(const json &data, QByteArray &bytes) const {
    if (str(data).isEmpty())
        return QStringLiteral("no configuration path given");
    if (homeDir_.isEmpty())
        return QStringLiteral("the core is not initialised");
    // An empty result means the path leads out of the home folder, so only a path that passed this
    // check is opened.
    const QString path = pathInside(homeDir_, str(data));
    if (path.isEmpty())
        return QStringLiteral("%1 is outside the home folder").arg(str(data));
    return readFileText(path, bytes);
}

// The file is read before the first wait and no member is touched after it, so no check that the
// peer still exists is needed. Only the parsing runs on the worker.
QCoro::Task<CorePeer::Answer> CorePeer::getConfig(json data) const {
    QByteArray bytes;
    if (const QString error = readHomeFile(data, bytes); !error.isEmpty())
        co_return Answer{textAnswer(error), -1};
    auto work = [bytes] { return yamlToJson(bytes); };
    QCoro::Task<YamlResult> reading = runWorkerTask(QStringLiteral("getConfig"), std::move(work));
    YamlResult yaml = co_await std::move(reading);
    if (!yaml.error.isEmpty())
        co_return Answer{textAnswer(yaml.error), -1};
    if (!yaml.value.is_object())
        co_return Answer{textAnswer(QStringLiteral("the configuration must be a mapping")), -1};
    // The client reads the rule list under "rule"; every other key keeps its
    // name and place.
    ojson out = ojson::object();
    // The ordered type keeps the document's key order, where the plain one would sort it. If a
    // document has both "rule" and "rules", the later one wins, as both write the same key.
    for (auto it = yaml.value.begin(); it != yaml.value.end(); ++it)
        out[it.key() == "rules" ? std::string("rule") : it.key()] = std::move(it.value());
    co_return Answer{out.dump(-1, ' ', false, ojson::error_handler_t::replace)};
}

// Every refusal returns before a member is changed, so a set-up that is turned down leaves the
// running configuration, proxies and test address as they were.
QString CorePeer::setupConfig(const json &data) {
    const auto params = objectIn(data);
    if (!params)
        return QStringLiteral("setup parameters must be a JSON object text");
    if (homeDir_.isEmpty())
        return QStringLiteral("the core is not initialised");
    QByteArray bytes;
    if (const QString error = readFileText(QDir(homeDir_).filePath(QStringLiteral("config.json")), bytes);
        !error.isEmpty())
        return error;
    // With exceptions switched off, a syntax error gives a discarded value instead of a throw.
    json config = json::parse(bytes.toStdString(), nullptr, false);
    if (config.is_discarded() || !config.is_object())
        return QStringLiteral("config.json is not a JSON object");
    // Takes back the name getConfig hands out: "rule" becomes "rules" unless "rules" is there
    // already, and is dropped in both cases.
    if (!config.contains("rules") && config.contains("rule"))
        config["rules"] = config["rule"];
    config.erase("rule");
    // The check works on the ordered type, so the value is converted by way of its text.
    if (const QString error = checkConfig(ojson::parse(config.dump())); !error.isEmpty())
        return error;
    // The table has to be built before the key is erased, since it reads the list from there; a
    // missing list gives an empty table.
    proxies_ = NodeTable::make(config.value("proxies", json::array()));
    config.erase("proxies");
    config_ = std::move(config);
    testUrl_ = str(params->value("test-url", json()));
    applyConfig();
    // Selections follow applyConfig because that loads the groups they refer to. A map that is not
    // an object counts as empty.
    std::map<QString, QString> selected;
    if (const json map = params->value("selected-map", json::object()); map.is_object())
        for (auto it = map.begin(); it != map.end(); ++it)
            selected[QString::fromStdString(it.key())] = str(it.value());
    registry_.applySelections(selected);
    log(LogLevel::info, QStringLiteral("configuration set up"));
    return {};
}

// Only the listed keys and the test address are taken from the client; others are ignored, so an
// update cannot replace rules or proxies.
QString CorePeer::updateConfig(const json &data) {
    const auto params = objectIn(data);
    if (!params)
        return QStringLiteral("update parameters must be a JSON object text");
    json fields = json::object();
    // Every listener and option of the settings pages moves at once; a key a
    // client does not send keeps the set-up's value.
    for (const char *key :
         {"tun", "mixed-port", "allow-lan", "find-process-mode", "mode", "log-level", "ipv6",
          "tcp-concurrent", "external-controller", "secret", "unified-delay", "port", "socks-port",
          "redir-port", "tproxy-port", "keep-alive-interval", "global-ua", "geodata-loader"})
        if (params->contains(key))
            fields[key] = (*params)[key];
    // An empty agent is none of the user's: the core's own.
    if (fields.contains("global-ua") && str(fields["global-ua"]).isEmpty()) {
        // Both erasures are needed: left in `fields`, the empty text would be written back, and
        // left in `config_`, the earlier agent would stay in force.
        fields.erase("global-ua");
        config_.erase("global-ua");
    }
    if (params->contains("test-url"))
        testUrl_ = str((*params)["test-url"]);
    // Runs even when no listed key came, so a bare update still applies the configuration again.
    patchConfig(fields);
    return {};
}

// Values are replaced whole, not merged: a "tun" object sent with one key drops the other keys of
// the running one.
void CorePeer::patchConfig(const json &fields) {
    for (auto it = fields.begin(); it != fields.end(); ++it)
        config_[it.key()] = it.value();
    applyConfig();
}

// The plane goes first because loadGroups reads the nodes and groups back from it; the other way
// round, the registry would hold those of the previous configuration.
void CorePeer::applyConfig() {
    plane_->applyConfig(config_, homeDir_, proxies_);
    loadGroups();
    controller_->apply(config_);
}

// The registry and the health checks load from the same groups, so both must be refreshed
// together, also when a provider brings proxies later.
void CorePeer::loadGroups() {
    registry_.load(plane_->nodes(), plane_->groups());
    health_->load(plane_->groups());
}

QString CorePeer::changeProxy(const json &data) {
    const auto params = objectIn(data);
    if (!params)
        return QStringLiteral("change parameters must be a JSON object text");
    return registry_.changeProxy(str(params->value("group-name", json())),
                                 str(params->value("proxy-name", json())));
}

QCoro::Task<std::string> CorePeer::asyncTestDelay(json data) {
    const auto params = objectIn(data);
    const QString name = params ? str(params->value("proxy-name", json())) : QString();
    QString url = params ? str(params->value("test-url", json())) : QString();
    if (url.isEmpty())
        url = testUrl_;
    // A missing or non-integer timeout stays at 5000 ms; others are clamped, so 0 becomes 1 and
    // 90000 becomes 60000.
    int timeout = 5000;
    if (params && params->contains("timeout") && (*params)["timeout"].is_number_integer())
        timeout = std::clamp((*params)["timeout"].get<int>(), 1, 60000);

    QCoro::Task<Delay> testing = testDelay(name, url, timeout);
    const Delay delay = co_await std::move(testing);
    const json result = delayJson(delay);
    emit event(QStringLiteral("delay"), result);
    // The inner dump writes the result as JSON and the outer one quotes it as a string, so the
    // client has to parse the answer twice. The event carries the plain object.
    co_return dump(json(dump(result)));
}

QCoro::Task<Delay> CorePeer::testDelay(QString name, QString url, int timeoutMs, StatusRanges expected) {
    if (url.isEmpty())
        url = testUrl_;
    Delay delay;
    delay.value = -1;
    delay.failure = QString::fromLatin1(Delay::errorFailure); // no such proxy
    // A group is measured through the member it uses now; a load-balance
    // group, which has none, through the one its strategy picks for the
    // test's address, as a connection there would take.
    QString target = name;
    // Groups can nest: a group using a second group that uses a node takes two rounds. The cap of
    // 16 ends the walk when groups lead back to each other.
    for (int depth = 0; registry_.isGroup(target) && depth < 16; ++depth) {
        const QString now = registry_.nowOf(target);
        target = now.isEmpty() ? plane_->memberFor(target, url) : now;
    }
    QPointer<CorePeer> self(this);
    if (const auto node = registry_.node(target)) {
        QCoro::Task<Delay> measuring = tester_.measure(*node, url, timeoutMs, std::move(expected));
        delay = co_await std::move(measuring);
    }
    delay.name = name;
    delay.url = url;
    // The registry files the result under the member reached, while the returned delay carries the
    // name asked for. A delay without a value is recorded as -1. The registry belongs to the peer,
    // so nothing is recorded once that is gone.
    if (self)
        registry_.recordDelay(target, int(delay.value.value_or(-1)), Clock::instance().nowMs(), url);
    co_return delay;
}

QString CorePeer::deleteFile(const json &data) const {
    const QString path = str(data);
    if (path.isEmpty())
        return QStringLiteral("no file path given");
    if (homeDir_.isEmpty())
        return QStringLiteral("the core is not initialised");
    const QString target = pathInside(homeDir_, path);
    if (target.isEmpty())
        return QStringLiteral("%1 is outside the home folder").arg(path);
    const QFileInfo info(target);
    // A target that is already gone counts as deleted, so a repeated request succeeds.
    if (!info.exists())
        return {};
    // A folder (a profile's providers) goes with its content.
    const bool removed = info.isDir() ? QDir(target).removeRecursively() : QFile::remove(target);
    if (!removed)
        return QStringLiteral("cannot delete %1").arg(path);
    return {};
}

} // namespace kerravo::corepeer
