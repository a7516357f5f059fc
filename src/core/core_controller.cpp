/*
 * Offers the core's actions as typed coroutine calls. An action goes through invoke() to
 * service(), and invokeText() or invokeBool() reduce the answer to a text or a flag, which the
 * typed methods then decode into records. A missing answer mostly becomes an empty or default
 * result, while an answer of the wrong shape throws CoreError unless the method has a failure
 * value of its own. Heavy encoding and decoding run as worker tasks. init() also puts the geo data
 * files into the home folder before it asks the core to start.
 */
#include "core/core_controller.h"
#include "runtime/log.h"

#include "core/worker_task.h"
#include "runtime/geo_data.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>

// The records read on hot paths also read simdjson; their overloads need it whole.
#include <simdjson.h>

namespace kerravo {

namespace {
// Not owned: whoever installs a controller keeps it alive until another one, or null, is set.
CoreController *installed = nullptr;

// No answer and an answer whose data is not a string both read as an empty text, so callers of
// invokeText() cannot tell these from a truly empty reply.
QString dataText(const std::optional<ActionResult> &answer) {
    if (!answer || !answer->data.is_string())
        return {};
    return fromStd(answer->data.get_ref<const std::string &>());
}

// Decodes a JSON text the core sent; a text that is not the JSON expected
// fails the operation.
json decodeText(const QString &text, const char *what) {
    // With exceptions switched off the parser marks a bad text as discarded; an empty text counts
    // as bad too, so callers that accept one test for it beforehand.
    json parsed = json::parse(toStd(text), nullptr, false);
    if (parsed.is_discarded())
        throw CoreError(QStringLiteral("the core's %1 is not JSON").arg(QLatin1String(what)));
    return parsed;
}

// Reads a record from the core's JSON; a report that does not fit fails the
// operation with the reader's error.
template <typename Record> Record readRecord(const json &object) {
    auto read = Record::fromJson(object);
    if (!read)
        throw CoreError(read.error());
    return *std::move(read);
}

// All or nothing: if the second of three entries is a number or does not fit the record, the call
// throws and the first entry is dropped with it.
template <typename Record> QList<Record> readList(const json &list, const char *what) {
    if (!list.is_array())
        throw CoreError(QStringLiteral("the core's %1 are not a list").arg(QLatin1String(what)));
    QList<Record> out;
    out.reserve(static_cast<qsizetype>(list.size()));
    for (const auto &item : list) {
        if (!item.is_object())
            throw CoreError(
                QStringLiteral("an entry of the core's %1 is not an object").arg(QLatin1String(what)));
        out.append(readRecord<Record>(item));
    }
    return out;
}
} // namespace

// An installed controller wins over the built-in one, which is created only when first needed and
// then lives until the process ends.
CoreController &CoreController::instance() {
    if (installed)
        return *installed;
    static CoreController controller;
    return controller;
}

// Passing null brings back the built-in controller.
void CoreController::setInstance(CoreController *controller) {
    installed = controller;
}

CoreController::CoreController(Options options) : options_(std::move(options)) {}

QString CoreController::homeDir() const {
    if (options_.homeDir)
        return options_.homeDir();
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data"));
}

void CoreController::print(const QString &text) const {
    if (options_.console)
        options_.console(text);
    else
        debugLine(text);
}

QCoro::Task<std::optional<ActionResult>> CoreController::invoke(ActionMethod method, json data,
                                                                std::optional<Clock::Duration> limit) {
    co_return co_await service().invokeAction(method, std::move(data), limit);
}

QCoro::Task<QString> CoreController::invokeText(ActionMethod method, json data) {
    co_return dataText(co_await invoke(method, std::move(data)));
}

// True only for a JSON boolean true: no answer, a null or the string "true" all count as false.
QCoro::Task<bool> CoreController::invokeBool(ActionMethod method, json data) {
    const auto answer = co_await invoke(method, std::move(data));
    co_return answer && answer->data.is_boolean() && answer->data.get<bool>();
}

QCoro::Task<QString> CoreController::preload() {
    co_return co_await service().preload();
}
QCoro::Task<bool> CoreController::destroy() {
    co_return co_await service().destroy();
}
QCoro::Task<bool> CoreController::closeServerSocket() {
    co_return co_await service().closeServerSocket();
}

// Copies each geo file that is absent or damaged from the assets into the home folder. It runs
// synchronously, and files already whole are left untouched, so repeated calls only check them.
void CoreController::initGeo() {
    try {
        const QString home = homeDir();
        if (!QDir().mkpath(home))
            throw CoreError(QStringLiteral("cannot create %1").arg(home));
        // The build folder keeps them beside the programs, an installed
        // client in PREFIX/share beside PREFIX/bin.
        const QDir programs(QCoreApplication::applicationDirPath());
        // Searched in this order, and the first folder holding the file wins. A configured assets
        // folder replaces both default places instead of being added to them.
        const QStringList folders =
            options_.assetsDir.isEmpty()
                ? QStringList{programs.filePath(QStringLiteral("assets/data")),
                              programs.filePath(QStringLiteral("../share/kerravo/assets/data"))}
                : QStringList{options_.assetsDir};
        for (const char *name : geoFiles) {
            const QString target = QDir(home).filePath(QLatin1String(name));
            // A file counts as present only when it is whole: a cut-off or
            // empty one is replaced from the assets.
            if (QFile::exists(target) && geoFileProblem(target).isEmpty())
                continue;
            // Starts on the copy in the application's resources, which stays the source when none
            // of the folders has the file.
            QFile asset(QStringLiteral(":/assets/data/") + QLatin1String(name));
            for (const QString &folder : folders)
                if (QFile::exists(QDir(folder).filePath(QLatin1String(name)))) {
                    asset.setFileName(QDir(folder).filePath(QLatin1String(name)));
                    break;
                }
            // Only a file found nowhere is skipped, and only with this option set; without it the
            // open below fails and ends the whole preparation.
            if (!asset.exists() && options_.skipMissingGeoAssets) {
                print(QStringLiteral("[CoreController] no bundled %1, left out").arg(QLatin1String(name)));
                continue;
            }
            if (!asset.open(QIODevice::ReadOnly))
                throw CoreError(QStringLiteral("cannot read the asset %1: %2")
                                    .arg(QLatin1String(name), asset.errorString()));
            const QByteArray bytes = asset.readAll();
            // Checked before anything is written, so a damaged asset cannot replace what the home
            // folder holds.
            if (const QString problem = geoDataProblem(QLatin1String(name), bytes); !problem.isEmpty())
                throw CoreError(
                    QStringLiteral("the asset %1 is unusable: %2").arg(QLatin1String(name), problem));
            // QSaveFile writes to a temporary file and replaces the target at commit, so an
            // interrupted or short write leaves no half-written file under the final name.
            QSaveFile out(target);
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
                throw CoreError(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
        }
    } catch (const std::exception &e) {
        // Logged here and passed on, so the caller still sees the failure.
        print(QStringLiteral("[CoreController] initGeo 失败: ") + QString::fromUtf8(e.what()));
        throw;
    }
}

// A failure in initGeo() leaves through this coroutine before the core is asked to start.
QCoro::Task<bool> CoreController::init(int version) {
    initGeo();
    // Built before the wait: GCC 12 destroys a temporary of the awaited
    // expression twice, and this one shares the home folder's text.
    json params = paramsText(InitParams{homeDir(), version});
    co_return co_await invokeBool(ActionMethod::initClash, std::move(params));
}

QCoro::Task<bool> CoreController::getIsInit() {
    co_return co_await invokeBool(ActionMethod::getIsInit);
}

QCoro::Task<> CoreController::forceGc() {
    co_await invoke(ActionMethod::forceGc);
}

QCoro::Task<QString> CoreController::validateConfig(QString document) {
    co_return co_await invokeText(ActionMethod::validateConfig, toStd(document));
}

// Keeps apart what validateConfig() merges: nothing means no answer came, while a text is the
// core's verdict.
QCoro::Task<std::optional<QString>> CoreController::validateConfigWithin(QString document,
                                                                         Clock::Duration limit) {
    const auto answer = co_await invoke(ActionMethod::validateConfig, toStd(document), limit);
    if (!answer)
        co_return std::nullopt;
    if (answer->code == ResultType::error)
        co_return dataText(answer).isEmpty() ? QStringLiteral("validation failed") : dataText(answer);
    co_return dataText(answer);
}

QCoro::Task<QString> CoreController::updateConfig(UpdateParams params) {
    co_return co_await invokeText(ActionMethod::updateConfig, paramsText(params));
}

// Encodes the parameters in a worker task, unlike updateConfig(), and then sends the finished
// text. The job holds its own copy of the parameters.
QCoro::Task<QString> CoreController::setupConfig(SetupParams params) {
    // Work handed to a worker is built first and moved in: GCC 12 destroys an
    // argument made in the awaited expression twice.
    auto encode = [params] { return paramsText(params); };
    const std::string text =
        co_await runWorkerTask(QStringLiteral("setupConfig"), std::move(encode), options_.clock);
    co_return co_await invokeText(ActionMethod::setupConfig, text);
}

// The id becomes part of a file path, so only 1 to 20 digits are accepted: "42" leads to
// profiles/42.yaml under the home folder by default, while "../x" throws before a path is built.
QCoro::Task<ordered_json> CoreController::getConfig(QString profileId) {
    const bool plainId = !profileId.isEmpty() && profileId.size() <= 20 &&
                         std::all_of(profileId.begin(), profileId.end(), [](QChar c) { return c.isDigit(); });
    if (!plainId)
        throw CoreError(QStringLiteral("not a profile id: %1").arg(profileId.left(40)));
    const QString path = options_.profilePath
                             ? options_.profilePath(profileId)
                             : QDir(homeDir()).filePath(QStringLiteral("profiles/%1.yaml").arg(profileId));
    auto document = co_await getConfigAt(path);
    // No answer turns into an empty object here; callers that must notice the difference use
    // getConfigAt().
    co_return document ? *std::move(document) : ordered_json::object();
}

// Has separate outcomes: no answer gives nothing, an error answer throws with the core's text, and
// null data gives an empty object.
QCoro::Task<std::optional<ordered_json>> CoreController::getConfigAt(QString path) {
    const auto answer = co_await invoke(ActionMethod::getConfig, toStd(path));
    if (!answer)
        co_return std::nullopt;
    if (answer->code == ResultType::error)
        throw CoreError(dataText(answer));
    // The ordered form is preferred because it keeps the keys in document order; plain json sorts
    // its keys, so converting from it cannot bring that order back.
    const ordered_json data = answer->orderedData ? *answer->orderedData : ordered_json(answer->data);
    if (data.is_null())
        co_return ordered_json::object();
    if (!data.is_object())
        throw CoreError(QStringLiteral("the core's configuration is not a JSON object"));
    co_return data;
}

// No answer and a report that is not an object both become an empty object, so the parser in
// getGroups() is handed an object either way.
QCoro::Task<json> CoreController::getProxies() {
    auto answer = co_await invoke(ActionMethod::getProxies);
    if (!answer || !answer->data.is_object())
        co_return json::object();
    // Moved, not copied: the report of thousands of proxies is megabytes.
    json report = std::move(answer->data);
    co_return report;
}

// Fetches the report, then moves it together with the parser into a worker job, since parsing a
// large report would hold up the calling thread.
QCoro::Task<QList<Group>> CoreController::getGroups(GroupsParser parse) {
    json report = co_await getProxies();
    // The job is a local: a lambda temporary inside the awaited expression is
    // destroyed twice by the compiler's coroutine lowering.
    auto job = [parse = std::move(parse), report = std::move(report)] { return parse(report); };
    const QString label = QStringLiteral("getGroups");
    QList<Group> groups = co_await runWorkerTask(label, std::move(job), options_.clock);
    co_return groups;
}

QCoro::Task<QString> CoreController::changeProxy(ChangeProxyParams params) {
    co_return co_await invokeText(ActionMethod::changeProxy, paramsText(params));
}

// Shared by getTraffic() and getTotalTraffic(), which differ only in the action sent. An empty
// text gives a default Traffic; any other text must be a JSON object that fits the record, or the
// call throws.
QCoro::Task<Traffic> CoreController::traffic(ActionMethod method, bool onlyProxy) {
    const QString text = co_await invokeText(method, onlyProxy);
    if (text.isEmpty())
        co_return Traffic{};
    const json traffic = decodeText(text, "traffic");
    if (!traffic.is_object())
        throw CoreError(QStringLiteral("the core's traffic is not a JSON object"));
    co_return readRecord<Traffic>(traffic);
}

QCoro::Task<Traffic> CoreController::getTraffic(bool onlyProxy) {
    co_return co_await traffic(ActionMethod::getTraffic, onlyProxy);
}

QCoro::Task<Traffic> CoreController::getTotalTraffic(bool onlyProxy) {
    co_return co_await traffic(ActionMethod::getTotalTraffic, onlyProxy);
}

void CoreController::resetTraffic() {
    // The task is not awaited: QCoro starts it at once, and its answer is dropped, so the caller
    // learns nothing of the outcome. The other void methods that call invoke() work the same way.
    invoke(ActionMethod::resetTraffic);
}

// Two limits apply: the timeout inside the request goes to the core, while delayCallLimit bounds
// the wait for its answer.
QCoro::Task<Delay> CoreController::asyncTestDelay(QString testUrl, QString proxyName) {
    ordered_json request;
    request["proxy-name"] = proxyName;
    request["timeout"] = delayTestTimeoutMs;
    request["test-url"] = testUrl;
    // The one result for each unusable answer, with -1 as the delay: an empty text, bad JSON, an
    // unreadable record or one without a value. It keeps the proxy name and URL so the caller can
    // still match it to its test.
    const Delay failed{proxyName, testUrl, -1};
    const QString text =
        dataText(co_await invoke(ActionMethod::asyncTestDelay, compactJson(request), delayCallLimit));
    if (text.isEmpty())
        co_return failed;
    const json delay = json::parse(toStd(text), nullptr, false);
    if (delay.is_discarded() || !delay.is_object())
        co_return failed;
    auto read = Delay::fromJson(delay);
    // An answer that cannot be read is a failed test, not one still running.
    if (!read || !read->value)
        co_return failed;
    co_return *read;
}

// Nothing means the answer could not be read, an empty text included; an empty list means the core
// reported no connections. Callers can thus keep their old list in the first case and clear it in
// the second.
QCoro::Task<std::optional<QList<TrackerInfo>>> CoreController::fetchConnections() {
    const QString text = co_await invokeText(ActionMethod::getConnections);
    const json answer = json::parse(toStd(text), nullptr, false);
    if (answer.is_discarded() || !answer.is_object())
        co_return std::nullopt;
    const auto list = answer.find("connections");
    // A missing or null "connections" counts as none open. A value of another type, or a bad
    // entry, throws in readList().
    if (list == answer.end() || list->is_null())
        co_return QList<TrackerInfo>();
    co_return readList<TrackerInfo>(*list, "connections");
}

void CoreController::closeConnections() {
    invoke(ActionMethod::closeConnections);
}
void CoreController::closeConnection(QString id) {
    invoke(ActionMethod::closeConnection, toStd(id));
}

QCoro::Task<QList<ExternalProvider>> CoreController::getExternalProviders() {
    const QString text = co_await invokeText(ActionMethod::getExternalProviders);
    if (text.isEmpty())
        co_return QList<ExternalProvider>();
    // Parsing and reading both happen inside the job, which owns a copy of the text.
    auto read = [text] { return readList<ExternalProvider>(decodeText(text, "providers"), "providers"); };
    co_return co_await runWorkerTask(QStringLiteral("getExternalProviders"), std::move(read), options_.clock);
}

// An empty text means no such record came back and gives nothing; a text that is present but does
// not fit throws.
QCoro::Task<std::optional<ExternalProvider>> CoreController::getExternalProvider(QString name) {
    const QString text = co_await invokeText(ActionMethod::getExternalProvider, toStd(name));
    if (text.isEmpty())
        co_return std::nullopt;
    const json provider = decodeText(text, "provider");
    if (!provider.is_object())
        throw CoreError(QStringLiteral("the core's provider is not an object"));
    co_return readRecord<ExternalProvider>(provider);
}

QCoro::Task<QString> CoreController::updateGeoData(UpdateGeoDataParams params) {
    co_return co_await invokeText(ActionMethod::updateGeoData, paramsText(params));
}

QCoro::Task<QString> CoreController::updateExternalProvider(QString name) {
    co_return co_await invokeText(ActionMethod::updateExternalProvider, toStd(name));
}

// Both fields travel inside one JSON text, as the action takes a single data value.
QCoro::Task<QString> CoreController::sideLoadExternalProvider(QString name, QString data) {
    ordered_json request;
    request["providerName"] = name;
    request["data"] = data;
    co_return co_await invokeText(ActionMethod::sideLoadExternalProvider, compactJson(request));
}

void CoreController::startLog() {
    invoke(ActionMethod::startLog);
}
void CoreController::stopLog() {
    invoke(ActionMethod::stopLog);
}

QCoro::Task<bool> CoreController::startListener() {
    co_return co_await invokeBool(ActionMethod::startListener);
}
QCoro::Task<bool> CoreController::stopListener() {
    co_return co_await invokeBool(ActionMethod::stopListener);
}

// The core sends the figure as text: "1024" gives 1024, an empty text gives 0, and "12 MB" throws
// because the whole text must be a number.
QCoro::Task<qint64> CoreController::getMemory() {
    const QString text = co_await invokeText(ActionMethod::getMemory);
    if (text.isEmpty())
        co_return 0;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok)
        throw CoreError(QStringLiteral("the core's memory figure is not a number: %1").arg(text));
    co_return value;
}

QCoro::Task<QString> CoreController::deleteFile(QString path) {
    co_return co_await invokeText(ActionMethod::deleteFile, toStd(path));
}

} // namespace kerravo
