#include "external_controller.h"

#include "controller_client.h"
#include "core_peer.h"
#include "dataplane/crypto.h"
#include "dataplane/data_plane.h"
#include "dataplane/dns_resolver.h"
#include "dataplane/json_fields.h"
#include "route_helpers.h"
#include "runtime/redact.h"

#include <QTcpSocket>
#include <QTimer>

#include <openssl/crypto.h>

#include <algorithm>
#include <vector>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

QByteArray bytes(const json &value) {
    return jsonBytes(value);
}

QString qtext(const json &value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

int intOf(const json &config, const char *key, int fallback = 0) {
    bool ok = false;
    const int value = jsonText(config, key).toInt(&ok);
    return ok ? value : fallback;
}

// The basic settings as the family's dashboards read them.
json configsAnswer(const json &config, const DataPlane &plane) {
    QString mode = jsonText(config, "mode").toLower();
    if (mode != QLatin1String("global") && mode != QLatin1String("direct"))
        mode = QStringLiteral("rule");
    const LogLevel level = logLevelFromName(jsonText(config, "log-level")).value_or(LogLevel::info);
    const QString bind = jsonText(config, "bind-address");
    json out{
        {"port", intOf(config, "port")},
        {"socks-port", intOf(config, "socks-port")},
        {"redir-port", intOf(config, "redir-port")},
        {"tproxy-port", intOf(config, "tproxy-port")},
        {"mixed-port", plane.isListening() ? int(plane.listeningPort()) : intOf(config, "mixed-port", 0)},
        {"allow-lan", jsonBool(config, "allow-lan")},
        {"bind-address", toStd(bind.isEmpty() ? QStringLiteral("*") : bind)},
        {"mode", toStd(mode)},
        {"log-level", toStd(logLevelName(level))},
        {"ipv6", jsonBool(config, "ipv6")}};
    // The device's settings as a dashboard's switch reads them: the core's
    // defaults, then what the configuration says.
    json tun{{"enable", false},     {"device", "Kerravo"}, {"stack", "gvisor"}, {"dns-hijack", json::array()},
             {"auto-route", false}, {"mtu", 1500}};
    if (config.contains("tun") && config["tun"].is_object())
        for (const auto &[key, value] : config["tun"].items())
            tun[key] = value;
    out["tun"] = std::move(tun);
    return out;
}

// A change of the device's settings laid over the current ones.
QString patchTun(const json &current, const json &change, json &out) {
    if (!change.is_object())
        return QStringLiteral("tun must be an object");
    out = current.is_object() ? current : json::object();
    for (const auto &[key, value] : change.items()) {
        if ((key == "enable" || key == "auto-route" || key == "auto-detect-interface") && !value.is_boolean())
            return QStringLiteral("tun.%1 must be true or false").arg(QString::fromStdString(key));
        if (key == "stack") {
            const QString stack = qtext(value).toLower();
            if (stack != QLatin1String("system") && stack != QLatin1String("gvisor") &&
                stack != QLatin1String("mixed"))
                return QStringLiteral("tun.stack must be system, gvisor or mixed");
        }
        out[key] = value;
    }
    return {};
}

// The fields of a settings change, checked; an error text for the first
// value that cannot be taken.
QString patchFields(const json &body, const json &config, json &fields) {
    if (!body.is_object())
        return QStringLiteral("Body invalid");
    for (auto it = body.begin(); it != body.end(); ++it) {
        const std::string &key = it.key();
        const json &value = it.value();
        if (key == "mode") {
            const QString mode = qtext(value).toLower();
            if (mode != QLatin1String("rule") && mode != QLatin1String("global") &&
                mode != QLatin1String("direct"))
                return QStringLiteral("mode must be rule, global or direct");
            fields[key] = toStd(mode);
        } else if (key == "log-level") {
            const std::optional<LogLevel> level = logLevelFromName(qtext(value));
            if (!level)
                return QStringLiteral("unknown log level");
            fields[key] = toStd(logLevelName(*level));
        } else if (key == "allow-lan" || key == "ipv6") {
            if (!value.is_boolean())
                return QStringLiteral("%1 must be true or false").arg(QString::fromStdString(key));
            fields[key] = value;
        } else if (key == "bind-address") {
            const QString bind = qtext(value);
            if (bind != QLatin1String("*") && QHostAddress(bind).isNull())
                return QStringLiteral("bind-address must be an address or *");
            fields[key] = value;
        } else if (key == "port" || key == "socks-port" || key == "redir-port" || key == "tproxy-port" ||
                   key == "mixed-port") {
            if (!value.is_number_integer() || value.get<qint64>() < 0 || value.get<qint64>() > 65535)
                return QStringLiteral("%1 must be a port number").arg(QString::fromStdString(key));
            fields[key] = value;
        } else if (key == "tun") {
            json tun;
            if (const QString error = patchTun(config.value("tun", json()), value, tun); !error.isEmpty())
                return error;
            fields[key] = std::move(tun);
        }
        // Other keys are not settings this core changes at run time.
    }
    return {};
}

json rulesAnswer(const std::vector<Rule> &rules) {
    json list = json::array();
    for (const Rule &rule : rules)
        list.push_back(
            {{"type", toStd(rule.type)}, {"payload", toStd(rule.payload)}, {"proxy", toStd(rule.target)}});
    return json{{"rules", std::move(list)}};
}

// A proxy provider as the dashboards read it, its proxies as /proxies shows them.
json providerAnswer(const json &report, const json &proxies, const ProxyRegistry &registry) {
    json list = json::array();
    if (proxies.is_array())
        for (const json &proxy : proxies)
            if (const auto item = registry.reportOf(jsonText(proxy, "name")))
                list.push_back(json::parse(*item));
    json out{{"name", report.value("name", "")},
             {"type", "Proxy"},
             {"vehicleType", report.value("vehicle-type", "")},
             {"proxies", std::move(list)},
             {"updatedAt", report.value("update-at", "")}};
    if (report.contains("subscription-info"))
        out["subscriptionInfo"] = report["subscription-info"];
    return out;
}

bool sameSecret(const QByteArray &presented, const QByteArray &secret) {
    // Digests of equal length, compared in constant time: neither the
    // secret's bytes nor its length show in the time of an answer.
    const QByteArray a = crypto::sha256(presented);
    const QByteArray b = crypto::sha256(secret);
    return CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

bool isMethod(const HttpRequest &request, const char *method) {
    return request.method == method;
}

// The body types a page may send without asking first (a form, a plain
// text) with the one method it may send so (POST): such a request is refused,
// so that no page can steer the core with a request the browser sends
// unasked. Other methods are asked about first, and their bodies are read as
// JSON whatever their label, as scripts send them (`curl -X PATCH -d`).
bool simpleRequestBody(const HttpRequest &request) {
    if (request.method != "POST")
        return false;
    const QByteArray type = request.header("content-type").split(';').first().trimmed().toLower();
    return type == "application/x-www-form-urlencoded" || type == "multipart/form-data" ||
           type == "text/plain";
}
} // namespace

std::optional<ListenAddress> ListenAddress::parse(const QString &text) {
    QString host;
    QString port;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1String("]:"));
        if (close < 0)
            return std::nullopt;
        host = text.mid(1, close - 1);
        port = text.mid(close + 2);
    } else {
        const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return std::nullopt;
        host = text.left(colon);
        port = text.mid(colon + 1);
    }
    bool ok = !port.isEmpty();
    for (QChar c : port)
        ok = ok && c.isDigit();
    const uint number = ok ? port.toUInt(&ok) : 0;
    if (!ok || number > 65535)
        return std::nullopt;
    ListenAddress out;
    out.port = static_cast<quint16>(number);
    if (host.isEmpty() || host == QLatin1String("*") || host == QLatin1String("0.0.0.0"))
        out.address = QHostAddress(QHostAddress::Any);
    else if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        out.address = QHostAddress(QHostAddress::LocalHost);
    else if (!out.address.setAddress(host))
        return std::nullopt;
    return out;
}

QString ListenAddress::text(quint16 actualPort) const {
    const QString host =
        address == QHostAddress(QHostAddress::Any) ? QStringLiteral("*") : address.toString();
    return (address.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]:%2")
                                                                : QStringLiteral("%1:%2"))
        .arg(host)
        .arg(actualPort);
}

ExternalController::ExternalController(CorePeer &core, QObject *parent) : QObject(parent), core_(core) {
    server_.setMaxPendingConnections(maxClients);
    connect(&server_, &QTcpServer::newConnection, this, &ExternalController::onNewConnection);
    connect(&core_.plane(), &DataPlane::logLine, this, &ExternalController::onLogLine);
}

ExternalController::~ExternalController() {
    ticker_.stop();
    // Clients are children; they go without reporting back.
    for (ControllerClient *client : std::exchange(clients_, {}))
        delete client;
}

void ExternalController::apply(const json &config) {
    const QString text = jsonText(config, "external-controller").trimmed();
    const QByteArray secret = jsonText(config, "secret").toUtf8();
    QStringList origins;
    privateNetwork_ = true;
    if (config.contains("external-controller-cors") && config["external-controller-cors"].is_object()) {
        const json &cors = config["external-controller-cors"];
        origins = jsonTexts(cors, "allow-origins");
        privateNetwork_ = jsonBool(cors, "allow-private-network", true);
    }
    origins_ = origins;

    const bool allowLan = jsonBool(config, "allow-lan");
    if (text == listenText_ && allowLan == allowLan_ && server_.isListening() &&
        secret.size() >= minSecretBytes) {
        if (secret != secret_) {
            // Those let in with the old secret are let in no longer.
            secret_ = secret;
            for (ControllerClient *client : QList<ControllerClient *>(clients_))
                client->close();
        }
        return;
    }
    stop(QString());
    listenText_ = text;
    allowLan_ = allowLan;
    secret_ = secret;
    if (text.isEmpty())
        return;
    const auto where = ListenAddress::parse(text);
    DataPlane &plane = core_.plane();
    if (!where) {
        plane.log(LogLevel::error,
                  QStringLiteral("external controller address \"%1\" cannot be read").arg(text));
        return;
    }
    if (secret_.isEmpty()) {
        plane.log(LogLevel::error,
                  QStringLiteral("external controller at %1 is not started: it needs a secret")
                      .arg(where->text(where->port)));
        return;
    }
    // A short secret is guessed soon enough, and past loopback anyone on the
    // network may try.
    if (secret_.size() < minSecretBytes) {
        plane.log(
            LogLevel::error,
            QStringLiteral("external controller at %1 is not started: its secret is shorter than %2 bytes")
                .arg(where->text(where->port))
                .arg(minSecretBytes));
        return;
    }
    if (!where->address.isLoopback() && !allowLan) {
        plane.log(LogLevel::error,
                  QStringLiteral("external controller at %1 is not started: it is not on loopback and "
                                 "allow-lan is off")
                      .arg(where->text(where->port)));
        return;
    }
    listen(*where);
}

void ExternalController::listen(const ListenAddress &where, bool again) {
    DataPlane &plane = core_.plane();
    if (!server_.listen(where.address, where.port)) {
        const bool held = server_.serverError() == QAbstractSocket::AddressInUseError;
        if (!again)
            plane.log(
                LogLevel::error,
                QStringLiteral("external controller %1 cannot listen: %2%3")
                    .arg(where.text(where.port), server_.errorString(),
                         held
                             ? QStringLiteral("; it is tried again every %1 s")
                                   .arg(std::chrono::duration_cast<std::chrono::seconds>(listenRetry).count())
                             : QString()));
        if (held)
            listenAgain_.startSingleShot(listenRetry, [this, where] { listen(where, true); });
        return;
    }
    listenAgain_.stop();
    plane.log(LogLevel::info,
              QStringLiteral("external controller listening at %1").arg(where.text(server_.serverPort())));
}

void ExternalController::stop(const QString &why) {
    Q_UNUSED(why);
    const bool was = server_.isListening();
    listenAgain_.stop();
    server_.close();
    for (ControllerClient *client : QList<ControllerClient *>(clients_))
        client->close();
    if (was)
        core_.plane().log(LogLevel::info, QStringLiteral("external controller closed"));
}

void ExternalController::onNewConnection() {
    while (QTcpSocket *socket = server_.nextPendingConnection()) {
        if (clients_.size() >= maxClients) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *client = new ControllerClient(*this, socket);
        clients_.append(client);
    }
}

void ExternalController::clientGone(ControllerClient *client) {
    if (!clients_.removeOne(client))
        return;
    client->deleteLater();
    if (client->streamKind() >= 0)
        updateStreams();
}

bool ExternalController::originAllowed(const QByteArray &origin) const {
    const QString text = QString::fromUtf8(origin);
    return origins_.contains(text) || origins_.contains(QStringLiteral("*"));
}

bool ExternalController::authorised(const HttpRequest &request) const {
    if (secret_.isEmpty())
        return false; // never listens so; nothing is let in all the same
    const QByteArray header = request.header("authorization");
    if (header.startsWith("Bearer "))
        return sameSecret(header.mid(7).trimmed(), secret_);
    // Browsers cannot give a WebSocket a header: the secret comes in the query.
    if (request.headerHasToken("upgrade", "websocket"))
        if (const auto token = request.queryValue(QStringLiteral("token")))
            return sameSecret(token->toUtf8(), secret_);
    return false;
}

void ExternalController::dispatch(ControllerClient *client, HttpRequest request) {
    const QByteArray origin = request.header("origin");
    if (!origin.isEmpty()) {
        if (!originAllowed(origin)) {
            client->answerError(403, QStringLiteral("origin not allowed"));
            return;
        }
        client->origin = origin;
    }
    if (isMethod(request, "OPTIONS")) {
        QList<std::pair<QByteArray, QByteArray>> extra{
            {"Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"},
            {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
            {"Access-Control-Max-Age", "300"}};
        if (privateNetwork_ && request.header("access-control-request-private-network") == "true")
            extra.append(std::pair<QByteArray, QByteArray>("Access-Control-Allow-Private-Network", "true"));
        client->answer(204, {}, extra);
        return;
    }
    if (!authorised(request)) {
        client->answerError(401, QStringLiteral("Unauthorized"));
        return;
    }
    if (simpleRequestBody(request)) {
        client->answerError(415, QStringLiteral("the body must be JSON (Content-Type: application/json)"));
        return;
    }
    route(client, request);
}

namespace {
// Whether `path` is `pattern` ("/proxies/:name/delay"); the ":" segments'
// values in `args`.
bool matches(const char *pattern, const QStringList &path, QStringList &args) {
    const QStringList parts = QString::fromLatin1(pattern).split(u'/', Qt::SkipEmptyParts);
    if (parts.size() != path.size())
        return false;
    args.clear();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (parts[i].startsWith(u':'))
            args << path[i];
        else if (parts[i] != path[i])
            return false;
    }
    return true;
}

// A proxy provider's report, or null when `name` is none.
json proxyProvider(const DataPlane &plane, const QString &name) {
    const json report = plane.externalProvider(name);
    return !report.is_null() && report.value("type", "") == "Proxy" ? report : json();
}
} // namespace

std::vector<ExternalController::Route> ExternalController::routes() {
    using Args = const QStringList &;
    using Request = const HttpRequest &;
    // What they read is asked of the core at each request.
    return {
        {"GET", "/version",
         [](ControllerClient *client, Request, Args) {
             client->answer(200, bytes(json{{"version", KERRAVO_CORE_VERSION}, {"meta", true}}));
         }},
        {"GET", "/configs",
         [this](ControllerClient *client, Request, Args) {
             client->answer(200, bytes(configsAnswer(core_.config(), core_.plane())));
         }},
        {"PUT", "/configs",
         [this](ControllerClient *client, Request request, Args) { putConfigs(client, request); }},
        {"PATCH", "/configs",
         [this](ControllerClient *client, Request request, Args) {
             const json body = json::parse(request.body.toStdString(), nullptr, false);
             json fields = json::object();
             if (const QString error = body.is_discarded() ? QStringLiteral("Body invalid")
                                                           : patchFields(body, core_.config(), fields);
                 !error.isEmpty())
                 return client->answerError(400, error);
             core_.patchConfig(fields);
             client->answer(204, {});
         }},
        {"GET", "/proxies",
         [this](ControllerClient *client, Request, Args) {
             client->answer(200,
                            "{\"proxies\":" + QByteArray::fromStdString(core_.registry().report()) + '}');
         }},
        {"GET", "/proxies/:name",
         [this](ControllerClient *client, Request, Args args) {
             if (!core_.registry().contains(args[0]))
                 return client->answer(404, resourceNotFound);
             client->answer(200, QByteArray::fromStdString(*core_.registry().reportOf(args[0])));
         }},
        {"PUT", "/proxies/:name",
         [this](ControllerClient *client, Request request, Args args) {
             if (!core_.registry().contains(args[0]))
                 return client->answer(404, resourceNotFound);
             const json body = json::parse(request.body.toStdString(), nullptr, false);
             if (body.is_discarded() || !body.is_object() || !body.contains("name") ||
                 !body["name"].is_string())
                 return client->answerError(400, QStringLiteral("Body invalid"));
             if (const QString error = core_.registry().changeProxy(args[0], qtext(body["name"]));
                 !error.isEmpty())
                 return client->answerError(400, error);
             client->answer(204, {});
         }},
        {"GET", "/proxies/:name/delay",
         [this](ControllerClient *client, Request request, Args args) {
             if (!core_.registry().contains(args[0]))
                 return client->answer(404, resourceNotFound);
             const auto timeout = timeoutOf(request);
             const QString url = testUrlOf(request);
             if (!timeout || url.isEmpty())
                 return client->answerError(400, QStringLiteral("Body invalid"));
             proxyDelay(client, args[0], url, *timeout);
         }},
        {"GET", "/group",
         [this](ControllerClient *client, Request, Args) {
             json groups = json::array();
             const json all = json::parse(core_.registry().report(), nullptr, false);
             if (all.is_object())
                 for (const auto &[name, item] : all.items())
                     if (core_.registry().isGroup(QString::fromStdString(name)))
                         groups.push_back(item);
             client->answer(200, jsonBytes(json{{"proxies", std::move(groups)}}));
         }},
        {"GET", "/group/:name",
         [this](ControllerClient *client, Request, Args args) {
             if (!core_.registry().isGroup(args[0]))
                 return client->answer(404, resourceNotFound);
             client->answer(200, QByteArray::fromStdString(*core_.registry().reportOf(args[0])));
         }},
        {"GET", "/group/:name/delay",
         [this](ControllerClient *client, Request request, Args args) {
             if (!core_.registry().contains(args[0]) || !core_.registry().isGroup(args[0]))
                 return client->answer(404, resourceNotFound);
             const auto timeout = timeoutOf(request);
             const QString url = testUrlOf(request);
             if (!timeout || url.isEmpty())
                 return client->answerError(400, QStringLiteral("Body invalid"));
             groupDelay(client, args[0], url, *timeout);
         }},
        {"GET", "/rules",
         [this](ControllerClient *client, Request, Args) {
             client->answer(200, bytes(rulesAnswer(core_.plane().rules())));
         }},
        {"GET", "/connections",
         [this](ControllerClient *client, Request request, Args) {
             if (request.headerHasToken("upgrade", "websocket"))
                 return openStream(client, request, StreamKind::connections);
             client->answer(200, streamMessage(StreamKind::connections));
         }},
        {"DELETE", "/connections",
         [this](ControllerClient *client, Request, Args) {
             core_.plane().closeConnections();
             client->answer(204, {});
         }},
        {"DELETE", "/connections/:id",
         [this](ControllerClient *client, Request, Args args) {
             core_.plane().closeConnection(args[0]);
             client->answer(204, {});
         }},
        {"GET", "/traffic",
         [this](ControllerClient *client, Request request, Args) {
             openStream(client, request, StreamKind::traffic);
         }},
        {"GET", "/memory",
         [this](ControllerClient *client, Request request, Args) {
             openStream(client, request, StreamKind::memory);
         }},
        {"GET", "/logs",
         [this](ControllerClient *client, Request request, Args) {
             const std::optional<QString> name = request.queryValue(QStringLiteral("level"));
             const std::optional<LogLevel> level = name ? logLevelFromName(*name) : LogLevel::info;
             if (!level)
                 return client->answerError(400, QStringLiteral("unknown log level"));
             openStream(client, request, StreamKind::logs, *level);
         }},
        {"GET", "/providers/proxies",
         [this](ControllerClient *client, Request, Args) {
             const json byProvider = core_.plane().providerProxies();
             json providers = json::object();
             for (const json &report : core_.plane().externalProviders())
                 if (report.value("type", "") == "Proxy")
                     providers[report.value("name", "")] = providerAnswer(
                         report, byProvider.value(report.value("name", ""), json()), core_.registry());
             client->answer(200, bytes(json{{"providers", std::move(providers)}}));
         }},
        {"GET", "/providers/proxies/:provider",
         [this](ControllerClient *client, Request, Args args) {
             const json report = proxyProvider(core_.plane(), args[0]);
             if (report.is_null())
                 return client->answer(404, resourceNotFound);
             client->answer(200, bytes(providerAnswer(
                                     report, core_.plane().providerProxies().value(toStd(args[0]), json()),
                                     core_.registry())));
         }},
        {"PUT", "/providers/proxies/:provider",
         [this](ControllerClient *client, Request, Args args) {
             if (proxyProvider(core_.plane(), args[0]).is_null())
                 return client->answer(404, resourceNotFound);
             updateProvider(client, args[0]);
         }},
        // A proxy provider's health check, and one of its proxies' delay.
        {"GET", "/providers/proxies/:provider/healthcheck",
         [this](ControllerClient *client, Request, Args args) {
             if (proxyProvider(core_.plane(), args[0]).is_null())
                 return client->answer(404, resourceNotFound);
             providerHealthCheck(client, args[0]);
         }},
        {"GET", "/providers/proxies/:provider/:proxy/healthcheck",
         [this](ControllerClient *client, Request request, Args args) {
             const QString &provider = args[0], &proxy = args[1];
             bool member = false;
             for (const json &item : core_.plane().providerProxies().value(toStd(provider), json::array()))
                 member = member || jsonText(item, "name") == proxy;
             if (proxyProvider(core_.plane(), provider).is_null() || !member ||
                 !core_.registry().contains(proxy))
                 return client->answer(404, resourceNotFound);
             const auto timeout = timeoutOf(request);
             const QString url = testUrlOf(request);
             if (!timeout || url.isEmpty())
                 return client->answerError(400, QStringLiteral("Body invalid"));
             proxyDelay(client, proxy, url, *timeout);
         }},
        {"GET", "/providers/rules",
         [this](ControllerClient *client, Request, Args) {
             const json definitions = core_.config().value("rule-providers", json::object());
             json providers = json::object();
             for (const json &report : core_.plane().externalProviders())
                 if (report.value("type", "") == "Rule") {
                     const std::string name = report.value("name", "");
                     providers[name] = ruleProviderAnswer(report, definitions.value(name, json::object()));
                 }
             client->answer(200, jsonBytes(json{{"providers", std::move(providers)}}));
         }},
        {"PUT", "/providers/rules/:provider",
         [this](ControllerClient *client, Request, Args args) {
             const json report = core_.plane().externalProvider(args[0]);
             if (report.is_null() || report.value("type", "") != "Rule")
                 return client->answer(404, resourceNotFound);
             updateProvider(client, args[0]);
         }},
        {"GET", "/dns/query",
         [this](ControllerClient *client, Request request, Args) {
             const QString name = request.queryValue(QStringLiteral("name")).value_or(QString()).trimmed();
             const auto type = queryTypeOf(request.queryValue(QStringLiteral("type")).value_or(QString()));
             if (name.isEmpty() || !type)
                 return client->answerError(400, QStringLiteral("invalid query"));
             if (!core_.plane().dns().enabled())
                 return client->answerError(500, QStringLiteral("DNS section is disabled"));
             dnsQuery(client, name, *type);
         }},
        {"POST", "/restart",
         [this](ControllerClient *client, Request, Args) {
             // The link and this connection stay; the configuration is read
             // again once the answer is on its way.
             client->answer(200, jsonBytes(json{{"status", "ok"}}));
             QTimer::singleShot(0, this, [this] {
                 if (const QString error = core_.reloadConfig(std::nullopt); !error.isEmpty())
                     core_.plane().log(
                         LogLevel::error,
                         QStringLiteral("restart: the configuration was not reloaded: %1").arg(error));
             });
         }},
        {"POST", "/cache/fakeip/flush",
         [this](ControllerClient *client, Request, Args) {
             core_.plane().dns().flushFakeIp();
             core_.plane().log(LogLevel::info, QStringLiteral("fake-ip pool flushed"));
             client->answer(204, {});
         }},
    };
}

void ExternalController::route(ControllerClient *client, const HttpRequest &request) {
    if (routes_.empty())
        routes_ = routes();
    bool known = false;
    QStringList args;
    for (const Route &r : routes_) {
        if (!matches(r.pattern, request.segments, args))
            continue;
        known = true;
        if (request.method == r.method)
            return r.handle(client, request, args);
    }
    if (known)
        client->answerError(405, QStringLiteral("method not allowed"));
    else
        client->answer(404, resourceNotFound);
}

QCoro::Task<> ExternalController::proxyDelay(QPointer<ControllerClient> client, QString name, QString url,
                                             int timeoutMs) {
    QPointer<ExternalController> self(this);
    QCoro::Task<Delay> testing = core_.testDelay(name, url, timeoutMs);
    const Delay delay = co_await std::move(testing);
    if (!self)
        co_return;
    reportDelay(delay);
    if (client)
        answerDelay(client, delay);
}

void ExternalController::answerDelay(ControllerClient *client, const Delay &delay) {
    if (delay.value.value_or(-1) > 0)
        client->answer(200, bytes(json{{"delay", *delay.value}}));
    else if (delay.failure == QLatin1String(Delay::timeoutFailure))
        client->answerError(504, QStringLiteral("Timeout"));
    else
        client->answerError(503, QStringLiteral("An error occurred in the delay test"));
}

QCoro::Task<> ExternalController::groupDelay(QPointer<ControllerClient> client, QString name, QString url,
                                             int timeoutMs) {
    QPointer<ExternalController> self(this);
    QStringList members;
    if (const auto item = core_.registry().reportOf(name))
        members = jsonTexts(json::parse(*item), "all");
    json answer = json::object();
    // Members are measured side by side, a batch at a time.
    for (qsizetype start = 0; start < members.size(); start += delayBatch) {
        std::vector<QCoro::Task<Delay>> batch;
        for (qsizetype i = start; i < std::min(members.size(), start + delayBatch); ++i)
            batch.push_back(core_.testDelay(members[i], url, timeoutMs));
        for (QCoro::Task<Delay> &testing : batch) {
            const Delay delay = co_await std::move(testing);
            if (self)
                reportDelay(delay);
            if (delay.value.value_or(-1) > 0)
                answer[toStd(delay.name)] = *delay.value;
        }
        if (!self || !client)
            co_return;
    }
    // Only the members that answered are named; with none, the group's test
    // failed as a whole.
    if (answer.empty())
        client->answerError(504, QStringLiteral("get delay: all proxies timeout"));
    else
        client->answer(200, bytes(answer));
}

void ExternalController::reportDelay(const Delay &delay) {
    // The client's own view of the delays follows tests made here too.
    emit core_.event(QStringLiteral("delay"), delayJson(delay));
}

QCoro::Task<> ExternalController::updateProvider(QPointer<ControllerClient> client, QString name) {
    QPointer<ExternalController> self(this);
    QCoro::Task<QString> updating = core_.plane().updateExternalProvider(name);
    const QString error = co_await std::move(updating);
    if (!self || !client)
        co_return;
    if (error.isEmpty())
        client->answer(204, {});
    else
        client->answerError(503, redactSecrets(error));
}

void ExternalController::openStream(ControllerClient *client, const HttpRequest &request, StreamKind kind,
                                    LogLevel logFloor) {
    int streams = 0;
    for (const ControllerClient *other : clients_)
        streams += other->isStream() ? 1 : 0;
    if (streams >= maxStreams)
        return client->answerError(503, QStringLiteral("too many streams"));
    QByteArray head;
    const QByteArray corsHead =
        client->origin.isEmpty() ? QByteArray()
                                 : "Access-Control-Allow-Origin: " + client->origin + "\r\nVary: Origin\r\n";
    const bool websocket = request.headerHasToken("upgrade", "websocket");
    if (websocket) {
        const QByteArray key = request.header("sec-websocket-key");
        if (!request.headerHasToken("connection", "upgrade") ||
            request.header("sec-websocket-version") != "13" || QByteArray::fromBase64(key).size() != 16)
            return client->answerError(400, QStringLiteral("bad WebSocket upgrade"));
        head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: " +
               websocket::acceptKey(key) + "\r\n" + corsHead + "\r\n";
    } else {
        if (request.http10)
            return client->answerError(505, QStringLiteral("streams need HTTP/1.1"));
        head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
               "Cache-Control: no-cache\r\n" +
               corsHead + "\r\n";
    }
    client->startStream(head, websocket, static_cast<int>(kind), logFloor);
    updateStreams();
    if (kind != StreamKind::logs)
        client->streamSend(streamMessage(kind));
}

QByteArray ExternalController::streamMessage(StreamKind kind) const {
    DataPlane &plane = core_.plane();
    switch (kind) {
    case StreamKind::traffic:
        return bytes(plane.traffic(false));
    case StreamKind::memory:
        return bytes(json{{"inuse", residentMemory()}, {"oslimit", 0}});
    case StreamKind::connections: {
        json answer = plane.connections();
        answer["memory"] = residentMemory();
        return bytes(answer);
    }
    case StreamKind::logs:
        break;
    }
    return {};
}

void ExternalController::updateStreams() {
    bool periodic = false;
    std::optional<LogLevel> lowestLog;
    for (const ControllerClient *client : clients_) {
        if (!client->isStream())
            continue;
        if (client->streamKind() == static_cast<int>(StreamKind::logs))
            lowestLog = std::min(lowestLog.value_or(LogLevel::silent), client->logFloor());
        else
            periodic = true;
    }
    if (periodic && !ticker_.isActive())
        ticker_.startRepeating(std::chrono::milliseconds(1000), [this] { tick(); });
    else if (!periodic)
        ticker_.stop();
    // "silent" asks for nothing.
    if (lowestLog == LogLevel::silent)
        lowestLog.reset();
    if (lowestLog != logWatch_) {
        logWatch_ = lowestLog;
        core_.plane().watchLog(lowestLog);
    }
}

void ExternalController::tick() {
    QByteArray messages[3];
    for (ControllerClient *client : QList<ControllerClient *>(clients_)) {
        if (!client->isStream() || client->streamKind() == static_cast<int>(StreamKind::logs))
            continue;
        QByteArray &message = messages[client->streamKind()];
        if (message.isEmpty())
            message = streamMessage(static_cast<StreamKind>(client->streamKind()));
        client->streamSend(message);
    }
}

void ExternalController::onLogLine(LogLevel level, const QString &text) {
    QByteArray message;
    for (ControllerClient *client : QList<ControllerClient *>(clients_)) {
        if (!client->isStream() || client->streamKind() != static_cast<int>(StreamKind::logs) ||
            level < client->logFloor())
            continue;
        if (message.isEmpty())
            message = bytes(json{{"type", toStd(logLevelName(level))}, {"payload", toStd(text)}});
        client->streamSend(message);
    }
}

} // namespace kerravo::corepeer
