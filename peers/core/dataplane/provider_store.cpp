#include "provider_store.h"

#include "core/completion.h"
#include "core/worker_task.h"
#include "json_fields.h"
#include "models/provider_type.h"
#include "runtime/redact.h"
#include "share_links.h"
#include "yaml_json.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <deque>

#include <malloc.h>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;
using nlohmann::ordered_json;

// "upload=1; download=2; total=3; expire=4" in the core's capitalised keys.
std::optional<json> subscriptionInfo(const QByteArray &header) {
    if (header.isEmpty())
        return std::nullopt;
    json info{{"Upload", 0}, {"Download", 0}, {"Total", 0}, {"Expire", 0}};
    bool any = false;
    for (const QByteArray &part : header.split(';')) {
        const QList<QByteArray> kv = part.trimmed().split('=');
        if (kv.size() != 2)
            continue;
        bool ok = false;
        const qint64 value = kv[1].trimmed().toLongLong(&ok);
        const QByteArray key = kv[0].trimmed().toLower();
        if (!ok)
            continue;
        for (const char *name : {"Upload", "Download", "Total", "Expire"})
            if (key == QByteArray(name).toLower()) {
                info[name] = value;
                any = true;
            }
    }
    return any ? std::optional<json>(info) : std::nullopt;
}

// The folders of the home that provider downloads may write into: the
// client's per-profile folder and the core's own ones. Nothing else the home
// holds (the client's files among them) is ever a provider's file.
const QStringList &providerFolders() {
    static const QStringList folders{QStringLiteral("profiles/providers"), QStringLiteral("proxies"),
                                     QStringLiteral("rules"), QStringLiteral("providers")};
    return folders;
}

bool insideProviderFolder(const QString &home, const QString &resolved) {
    const QString root = QFileInfo(home).canonicalFilePath();
    if (root.isEmpty())
        return false;
    for (const QString &folder : providerFolders())
        if (resolved.startsWith(root + u'/' + folder + u'/'))
            return true;
    return false;
}

// The last part of a path in either separator; empty for "." and "..".
QString lastPart(const QString &path) {
    const QString name = QString(path).replace(u'\\', u'/').section(u'/', -1);
    return name == QLatin1String(".") || name == QLatin1String("..") ? QString() : name;
}
} // namespace

struct ProviderStore::Provider {
    quint64 serial = 0; // tells a provider from its replacement of the same name
    QString name;
    bool isProxy = true;
    std::string definition; // compact JSON, to tell a changed definition
    bool http = false;
    QString url;
    QString path; // absolute, inside the home folder; empty when refused
    QString behavior, format;
    int intervalS = 0;
    qint64 updatedAtMs = 0;
    int count = 0;
    json proxies = json::array();
    std::optional<RuleSetData> rules;
    std::optional<json> subscription;
    bool updating = false;
    ClockTimer refresh;
};

// The parses under way and those waiting for room in the budget. Shared with
// the parses themselves, which may end after the store went.
struct ProviderStore::ParseTurns {
    struct Waiter {
        qint64 bytes = 0;
        std::shared_ptr<Completion<bool>> turn;
    };
    int running = 0;
    qint64 parsing = 0; // bytes of the documents being parsed
    std::deque<Waiter> waiting;

    bool fits(qint64 bytes) const { return running == 0 || parsing + bytes <= parseBudgetBytes; }
    void admit(qint64 bytes) {
        ++running;
        parsing += bytes;
    }
    // A parse ended: the waiting ones take its room in their order, so that a
    // large document is never passed by smaller ones for good.
    void release(qint64 bytes) {
        --running;
        parsing -= bytes;
        while (!waiting.empty() && fits(waiting.front().bytes)) {
            Waiter next = std::move(waiting.front());
            waiting.pop_front();
            admit(next.bytes);
            wakeLater(std::move(next.turn), true);
        }
    }
    // Wakes a waiter on the next turn of the event loop, never inside the caller.
    static void wakeLater(std::shared_ptr<Completion<bool>> turn, bool value) {
        QObject *loop = QAbstractEventDispatcher::instance();
        if (!loop)
            loop = QCoreApplication::instance();
        QMetaObject::invokeMethod(
            loop, [turn, value] { turn->finish(value); }, Qt::QueuedConnection);
    }
};

ProviderStore::ProviderStore(LogSink log, QObject *parent)
    : QObject(parent), log_(std::move(log)), parseTurns_(std::make_shared<ParseTurns>()) {}

ProviderStore::~ProviderStore() {
    // Parses still waiting for their turn end with the store.
    for (ParseTurns::Waiter &waiter : parseTurns_->waiting)
        ParseTurns::wakeLater(std::move(waiter.turn), false);
    parseTurns_->waiting.clear();
}

std::optional<json> ProviderStore::parseProxies(const QByteArray &document, QString &error) {
    YamlResult yaml = yamlToJson(document);
    const bool hasList = yaml.error.isEmpty() && yaml.value.is_object() && yaml.value.contains("proxies") &&
                         yaml.value["proxies"].is_array();
    if (!hasList) {
        // Many panels serve share links, one a line, most often base64 as a whole.
        if (auto links = readShareLinks(document)) {
            if (links->proxies.empty()) {
                error = QStringLiteral("none of the document's %1 share links is of a type this core reads")
                            .arg(links->skipped);
                return std::nullopt;
            }
            return std::move(links->proxies);
        }
        error = yaml.error.isEmpty() ? QStringLiteral("the document has no \"proxies\" list") : yaml.error;
        return std::nullopt;
    }
    // The tree goes before its copy is made.
    const std::string list = yaml.value["proxies"].dump();
    yaml.value = nullptr;
    json proxies = json::parse(list);
    int index = 0;
    for (const auto &p : proxies) {
        ++index;
        if (jsonText(p, "name").isEmpty() || jsonText(p, "type").isEmpty()) {
            error = QStringLiteral("proxy %1 has no name or type").arg(index);
            return std::nullopt;
        }
    }
    return proxies;
}

std::optional<RuleSetData> ProviderStore::parseRules(const QByteArray &document, const QString &behavior,
                                                     const QString &format, QString &error) {
    RuleSetData::Behavior kind = RuleSetData::Behavior::Domain;
    if (behavior == QLatin1String("ipcidr"))
        kind = RuleSetData::Behavior::IpCidr;
    else if (behavior == QLatin1String("classical"))
        kind = RuleSetData::Behavior::Classical;
    else if (behavior != QLatin1String("domain")) {
        error = QStringLiteral("unknown rule provider behavior \"%1\"").arg(behavior);
        return std::nullopt;
    }
    // Entries go into the set as they are read: a large list is never held
    // whole beside it, neither as lines nor as a tree of the document.
    RuleSetBuilder builder(kind);
    if (format == QLatin1String("text")) {
        for (qsizetype at = 0; at < document.size();) {
            qsizetype end = document.indexOf('\n', at);
            if (end < 0)
                end = document.size();
            if (!builder.add(QString::fromUtf8(document.constData() + at, end - at), error))
                return std::nullopt;
            at = end + 1;
        }
    } else if (format.isEmpty() || format == QLatin1String("yaml")) {
        const auto take = [&builder](ordered_json &&item) -> QString {
            if (!item.is_string())
                return QStringLiteral("a payload entry is not a text");
            QString refused;
            builder.add(QString::fromStdString(item.get_ref<const std::string &>()), refused);
            return refused;
        };
        const YamlListSink sink{"payload", take};
        const YamlResult yaml = yamlToJson(document, {}, &sink);
        if (!yaml.error.isEmpty()) {
            error = yaml.error;
            return std::nullopt;
        }
        if (!yaml.value.is_object() || !yaml.value.contains("payload") ||
            !(yaml.value["payload"].is_array() || yaml.value["payload"].is_null())) {
            error = QStringLiteral("the document has no \"payload\" list");
            return std::nullopt;
        }
        // A list the document names by an alias was not read item by item.
        if (yaml.value["payload"].is_array())
            for (const auto &item : yaml.value["payload"]) {
                if (!item.is_string()) {
                    error = QStringLiteral("a payload entry is not a text");
                    return std::nullopt;
                }
                if (!builder.add(QString::fromStdString(item.get<std::string>()), error))
                    return std::nullopt;
            }
    } else {
        error = QStringLiteral("rule provider format \"%1\" is not supported").arg(format);
        return std::nullopt;
    }
    return builder.finish();
}

ProviderStore::Provider *ProviderStore::find(const QString &name) const {
    for (const auto &p : providers_)
        if (p->name == name)
            return p.get();
    return nullptr;
}

bool ProviderStore::hasRuleProvider(const QString &name) const {
    const Provider *p = find(name);
    return p && !p->isProxy;
}

const RuleSetData *ProviderStore::ruleSet(const QString &name) const {
    const Provider *p = find(name);
    return p && !p->isProxy && p->rules ? &*p->rules : nullptr;
}

std::unique_ptr<ProviderStore::Provider> ProviderStore::make(const QString &name, const json &definition,
                                                             bool isProxy) {
    auto p = std::make_unique<Provider>();
    static quint64 serials = 0;
    p->serial = ++serials;
    p->name = name;
    p->isProxy = isProxy;
    p->definition = definition.dump();
    p->http = isHttpProviderType(jsonText(definition, "type"));
    p->url = jsonText(definition, "url");
    p->behavior = jsonText(definition, "behavior").toLower();
    p->format = jsonText(definition, "format").toLower();
    p->intervalS = jsonText(definition, "interval").toInt();
    p->path = providerFile(name, jsonText(definition, "path"), isProxy, p->http);
    p->updatedAtMs = Clock::instance().nowMs();
    return p;
}

QString ProviderStore::providerFile(const QString &name, const QString &path, bool isProxy, bool http) const {
    const QString folder = isProxy ? QStringLiteral("proxies") : QStringLiteral("rules");
    if (path.isEmpty()) {
        const QString file = lastPart(name);
        return file.isEmpty() ? QString()
                              : pathInside(homeDir_, QStringLiteral("%1/%2.yaml").arg(folder, file));
    }
    // Documents come from outside: the files they name stay inside the home
    // folder, and the ones the core writes inside the providers folders.
    const QString resolved = pathInside(homeDir_, path);
    if (!http) {
        if (resolved.isEmpty())
            log_(LogLevel::error,
                 QStringLiteral("provider \"%1\": path \"%2\" is outside the home folder").arg(name, path));
        return resolved;
    }
    if (!resolved.isEmpty() && insideProviderFolder(homeDir_, resolved))
        return resolved;
    const QString file = lastPart(path);
    const QString reduced = file.isEmpty() ? QString() : pathInside(homeDir_, folder + u'/' + file);
    if (reduced.isEmpty())
        log_(LogLevel::error,
             QStringLiteral("provider \"%1\": path \"%2\" is outside the providers folders").arg(name, path));
    else
        log_(LogLevel::warning,
             QStringLiteral("provider \"%1\": path \"%2\" is outside the providers folders; stored as %3")
                 .arg(name, path, reduced));
    return reduced;
}

ProviderStore::Parsed ProviderStore::parse(bool isProxy, const QString &behavior, const QString &format,
                                           const QByteArray &document) {
    Parsed out;
    if (isProxy) {
        auto proxies = parseProxies(document, out.error);
        if (!proxies)
            return out;
        out.count = static_cast<int>(proxies->size());
        out.proxies = std::move(*proxies);
    } else {
        auto rules = parseRules(document, behavior.isEmpty() ? QStringLiteral("classical") : behavior, format,
                                out.error);
        if (!rules)
            return out;
        out.count = rules->count();
        out.rules = std::move(*rules);
    }
    return out;
}

void ProviderStore::noteRules(const Provider &p) const {
    if (p.rules && !p.rules->notice().isEmpty())
        log_(LogLevel::warning, QStringLiteral("rule provider \"%1\": %2").arg(p.name, p.rules->notice()));
}

QString ProviderStore::accept(Provider &p, const QByteArray &document) {
    Parsed parsed = parse(p.isProxy, p.behavior, p.format, document);
    if (!parsed.error.isEmpty())
        return parsed.error;
    p.count = parsed.count;
    p.proxies = std::move(parsed.proxies);
    p.rules = std::move(parsed.rules);
    noteRules(p);
    return {};
}

void ProviderStore::apply(const json &proxyProviders, const json &ruleProviders, const QString &homeDir) {
    const bool sameHome = homeDir == homeDir_;
    homeDir_ = homeDir;
    std::vector<std::unique_ptr<Provider>> next;
    std::vector<Provider *> fresh;
    for (const bool isProxy : {true, false}) {
        const json &defs = isProxy ? proxyProviders : ruleProviders;
        if (!defs.is_object())
            continue;
        for (auto it = defs.begin(); it != defs.end(); ++it) {
            const QString name = QString::fromStdString(it.key());
            auto old = std::find_if(providers_.begin(), providers_.end(), [&](const auto &p) {
                return p && p->name == name && p->isProxy == isProxy && p->definition == it.value().dump();
            });
            if (sameHome && old != providers_.end()) {
                next.push_back(std::move(*old));
                continue;
            }
            next.push_back(make(name, it.value(), isProxy));
            fresh.push_back(next.back().get());
        }
    }
    providers_ = std::move(next);

    for (Provider *p : fresh) {
        if (p->path.isEmpty())
            continue;
        const QFileInfo file(p->path);
        bool current = false;
        if (file.exists()) {
            QFile f(p->path);
            QString error = f.open(QIODevice::ReadOnly) ? accept(*p, f.readAll()) : f.errorString();
            if (error.isEmpty()) {
                p->updatedAtMs = file.lastModified().toMSecsSinceEpoch();
                const qint64 ageS = (Clock::instance().nowMs() - p->updatedAtMs) / 1000;
                current = p->intervalS <= 0 || ageS < p->intervalS;
            } else {
                log_(LogLevel::warning,
                     QStringLiteral("provider \"%1\": %2 does not parse: %3").arg(p->name, p->path, error));
            }
        } else if (!p->http) {
            log_(LogLevel::error, QStringLiteral("provider \"%1\": %2 not found").arg(p->name, p->path));
        }
        const QString name = p->name;
        if (p->http && !current)
            update(name);
        if (p->http && p->intervalS > 0)
            p->refresh.startRepeating(std::chrono::seconds(p->intervalS), [this, name] { update(name); });
    }
}

QCoro::Task<QString> ProviderStore::replaceContent(QString name, quint64 serial, QByteArray document,
                                                   bool writeFile, const char *how) {
    QPointer<ProviderStore> self(this);
    Provider *p = find(name);
    if (!p || p->serial != serial)
        co_return QStringLiteral("provider \"%1\" was replaced").arg(name);
    // A parse costs a few times its document: parses wait for room in the
    // budget, so that many large documents at once cost no more than it.
    const std::shared_ptr<ParseTurns> turns = parseTurns_;
    const qint64 bytes = document.size();
    if (turns->waiting.empty() && turns->fits(bytes)) {
        turns->admit(bytes);
    } else {
        auto waiter = std::make_shared<Completion<bool>>();
        turns->waiting.push_back({bytes, waiter});
        // Woken with room made for it, or with false when the store went
        // (`this` is gone then).
        if (!(co_await waiter->wait(Clock::instance())).value_or(false))
            co_return QStringLiteral("the core stopped");
        p = find(name);
        if (!p || p->serial != serial) {
            turns->release(bytes);
            co_return QStringLiteral("provider \"%1\" was replaced").arg(name);
        }
    }
    const std::shared_ptr<void> turn(nullptr, [turns, bytes](void *) { turns->release(bytes); });
    // Parsed apart first, so that bad content changes nothing. The awaited
    // task is a named local: no temporaries around the co_await.
    const QString label = QStringLiteral("provider \"%1\"").arg(name);
    auto work = [isProxy = p->isProxy, behavior = p->behavior, format = p->format, document] {
        try {
            return parse(isProxy, behavior, format, document);
        } catch (const std::exception &e) {
            Parsed failed;
            failed.error = QString::fromUtf8(e.what());
            return failed;
        }
    };
    QCoro::Task<Parsed> parsing = runWorkerTask(label, std::move(work));
    Parsed parsed = co_await std::move(parsing);
    if (!self)
        co_return QStringLiteral("the core stopped");
    p = find(name);
    if (!p || p->serial != serial)
        co_return QStringLiteral("provider \"%1\" was replaced").arg(name);
    if (!parsed.error.isEmpty()) {
        log_(LogLevel::warning, QStringLiteral("provider \"%1\": %2 content rejected: %3")
                                    .arg(p->name, QLatin1String(how), parsed.error));
        co_return QStringLiteral("%1 content rejected: %2").arg(QLatin1String(how), parsed.error);
    }
    if (writeFile)
        if (const QString error = writeWhole(p->path, document); !error.isEmpty())
            co_return error;
    p->count = parsed.count;
    p->proxies = std::move(parsed.proxies);
    p->rules = std::move(parsed.rules);
    noteRules(*p);
    p->updatedAtMs = Clock::instance().nowMs();
    log_(LogLevel::info,
         QStringLiteral("provider \"%1\" %2: %3 entries").arg(p->name, QLatin1String(how)).arg(p->count));
    emit loaded(p->name, p->isProxy);
    co_return QString();
}

void ProviderStore::trimSoon() {
    // A large or hostile document leaves freed memory in the allocator's
    // pools (the parse's among them, on a worker thread), and the download's
    // buffers go a turn after it ended: once all is let go, it goes back.
    // What a busy machine lets go only later goes back at a second pass.
    trim_.startSingleShot(trimDelay, [this] {
        malloc_trim(0);
        trimAgain_.startSingleShot(trimAgainDelay, [] { malloc_trim(0); });
    });
}

json ProviderStore::report(const Provider &p) const {
    json out{{"name", toStd(p.name)},
             {"type", p.isProxy ? "Proxy" : "Rule"},
             {"vehicle-type", p.http ? "HTTP" : "File"},
             {"path", toStd(p.path)},
             {"count", p.count},
             {"isUpdating", p.updating},
             {"update-at", isoUtcMs(p.updatedAtMs)}};
    if (!p.isProxy)
        out["behavior"] = toStd(p.behavior.isEmpty() ? QStringLiteral("classical") : p.behavior);
    if (p.subscription)
        out["subscription-info"] = *p.subscription;
    return out;
}

json ProviderStore::list() const {
    json out = json::array();
    for (const auto &p : providers_)
        out.push_back(report(*p));
    return out;
}

json ProviderStore::one(const QString &name) const {
    const Provider *p = find(name);
    return p ? report(*p) : json();
}

json ProviderStore::proxiesByProvider() const {
    json out = json::object();
    for (const auto &p : providers_)
        if (p->isProxy)
            out[toStd(p->name)] = p->proxies;
    return out;
}

QCoro::Task<QString> ProviderStore::update(QString name) {
    QPointer<ProviderStore> self(this);
    Provider *p = find(name);
    if (!p)
        co_return QStringLiteral("provider \"%1\" not found").arg(name);
    if (p->path.isEmpty())
        co_return QStringLiteral("provider \"%1\" has no usable path").arg(name);
    QByteArray document;
    std::optional<json> subscription;
    if (p->http) {
        p->updating = true;
        const quint64 serial = p->serial;
        const QString url = p->url;
        const FetchResult fetched = co_await fetcher_.fetch(QUrl(url), downloadLimitMs, maxDocumentBytes);
        // The provider may have been replaced by a new configuration meanwhile:
        // what was fetched for the old definition is not the new one's.
        if (!self)
            co_return QStringLiteral("provider \"%1\" not found").arg(name);
        p = find(name);
        if (!p || p->serial != serial)
            co_return QStringLiteral("provider \"%1\" was replaced during the download").arg(name);
        p->updating = false;
        if (!fetched.error.isEmpty()) {
            // The address is a subscription address: its path and query stay out of logs.
            QString error = fetched.error;
            for (const QString &said : {url, QUrl(url).toString()})
                if (!said.isEmpty())
                    error.replace(said, redactUrl(url));
            log_(LogLevel::warning, QStringLiteral("provider \"%1\": download failed: %2").arg(name, error));
            trimSoon();
            co_return QStringLiteral("download failed: %1").arg(error);
        }
        document = fetched.body;
        subscription = subscriptionInfo(fetched.subscriptionUserinfo);
    } else {
        QFile file(p->path);
        if (!file.open(QIODevice::ReadOnly))
            co_return QStringLiteral("cannot read %1: %2").arg(p->path, file.errorString());
        document = file.readAll();
    }
    const quint64 serial = p->serial;
    const QString error = co_await replaceContent(name, serial, document, p->http, "downloaded");
    document.clear();
    if (!self)
        co_return error;
    trimSoon();
    if (error.isEmpty() && subscription && (p = find(name)) != nullptr && p->serial == serial)
        p->subscription = subscription;
    co_return error;
}

QCoro::Task<QString> ProviderStore::sideLoad(QString name, QByteArray data) {
    Provider *p = find(name);
    if (!p)
        co_return QStringLiteral("provider \"%1\" not found").arg(name);
    if (p->path.isEmpty())
        co_return QStringLiteral("provider \"%1\" has no usable path").arg(name);
    // A local provider may read a file anywhere in the home; the core writes
    // only inside the providers folders.
    if (!insideProviderFolder(homeDir_, p->path))
        co_return QStringLiteral("provider \"%1\": %2 is outside the providers folders").arg(name, p->path);
    co_return co_await replaceContent(name, p->serial, std::move(data), true, "side-loaded");
}

} // namespace kerravo::corepeer
