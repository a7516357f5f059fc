// The external controller's route table and the handlers that answer from
// the core's state at once.

#include "controller_answers.h"
#include "controller_client.h"
#include "core_peer.h"
#include "dataplane/data_plane.h"
#include "dataplane/dns_resolver.h"
#include "dataplane/json_fields.h"
#include "external_controller.h"
#include "route_helpers.h"

#include <QTimer>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

// Turns a JSON string into Qt text. A value of another type gives a null QString instead of the
// exception get would throw, so a caller that must refuse such a value tests is_string itself, as
// putProxy does.
QString qtext(const json &value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// A proxy provider's report, or null when `name` is none.
json proxyProvider(const DataPlane &plane, const QString &name) {
    // The null test has to come first, since value() throws on JSON that is not an object. A
    // provider of another type, such as "Rule", also comes back as null, so the handlers for proxy
    // providers answer 404 for it just as for an unknown name.
    const json report = plane.externalProvider(name);
    return !report.is_null() && report.value("type", "") == "Proxy" ? report : json();
}
} // namespace

// The table pairs a method and a path pattern with a member function; the handlers share one
// signature, so a route is added with one row. The ":" parts of a pattern reach the handler as
// args in path order: for "/providers/proxies/:provider/:proxy/healthcheck" args[0] is the
// provider and args[1] the proxy. Handlers index args without checking its size, so a pattern must
// keep as many ":" parts as its handler reads.
const std::vector<ExternalController::Route> &ExternalController::routes() {
    using C = ExternalController;
    // Built on the first call and kept for the life of the program, which is what lets the
    // function hand out a reference.
    static const std::vector<Route> table{
        {"GET", "/version", &C::version},
        {"GET", "/configs", &C::getConfigs},
        {"PUT", "/configs", &C::putConfigs},
        {"PATCH", "/configs", &C::patchConfigs},
        {"POST", "/configs/geo", &C::updateGeo},
        {"GET", "/proxies", &C::getProxies},
        {"GET", "/proxies/:name", &C::getProxy},
        {"PUT", "/proxies/:name", &C::putProxy},
        {"GET", "/proxies/:name/delay", &C::getProxyDelay},
        {"GET", "/group", &C::getGroups},
        {"GET", "/group/:name", &C::getGroup},
        {"GET", "/group/:name/delay", &C::getGroupDelay},
        {"GET", "/rules", &C::getRules},
        {"GET", "/connections", &C::getConnections},
        {"DELETE", "/connections", &C::deleteConnections},
        {"DELETE", "/connections/:id", &C::deleteConnection},
        {"GET", "/traffic", &C::trafficStream},
        {"GET", "/memory", &C::memoryStream},
        {"GET", "/logs", &C::logStream},
        {"GET", "/providers/proxies", &C::getProxyProviders},
        {"GET", "/providers/proxies/:provider", &C::getProxyProvider},
        {"PUT", "/providers/proxies/:provider", &C::putProxyProvider},
        {"GET", "/providers/proxies/:provider/healthcheck", &C::proxyProviderHealthCheck},
        {"GET", "/providers/proxies/:provider/:proxy/healthcheck", &C::providerProxyHealthCheck},
        {"GET", "/providers/rules", &C::getRuleProviders},
        {"PUT", "/providers/rules/:provider", &C::putRuleProvider},
        {"GET", "/dns/query", &C::getDnsQuery},
        {"POST", "/restart", &C::restart},
        {"POST", "/cache/fakeip/flush", &C::flushFakeIp},
        {"POST", "/cache/dns/flush", &C::flushDnsCache},
    };
    return table;
}

void ExternalController::version(ControllerClient *client, Request, Args) {
    client->answer(200, jsonBytes(json{{"version", KERRAVO_CORE_VERSION}, {"meta", true}}));
}

void ExternalController::getConfigs(ControllerClient *client, Request, Args) {
    client->answer(200, jsonBytes(configsAnswer(core_.config(), core_.plane())));
}

void ExternalController::patchConfigs(ControllerClient *client, Request request, Args) {
    // With exceptions turned off, text that is not JSON gives a discarded value, which is tested
    // below, rather than throwing out of the handler.
    const json body = json::parse(request.body.toStdString(), nullptr, false);
    json fields = json::object();
    // patchFields sees only a body that parsed. It collects the changes in `fields` and reports a
    // problem as text, so a refused request returns 400 before patchConfig is reached and the
    // running configuration stays as it was.
    if (const QString error =
            body.is_discarded() ? QStringLiteral("Body invalid") : patchFields(body, core_.config(), fields);
        !error.isEmpty())
        return client->answerError(400, error);
    core_.patchConfig(fields);
    client->answer(204, {});
}

void ExternalController::updateGeo(ControllerClient *client, Request, Args) {
    // Starts a coroutine and returns at its first wait; the answer is sent from there when the
    // downloads have ended.
    updateGeoData(client);
}

void ExternalController::getProxies(ControllerClient *client, Request, Args) {
    // The registry's report is already JSON text, so it is put between the braces as it is, with
    // no parsing and writing again.
    client->answer(200, "{\"proxies\":" + QByteArray::fromStdString(core_.registry().report()) + '}');
}

void ExternalController::getProxy(ControllerClient *client, Request, Args args) {
    // This test also guards the line below, which dereferences the optional report without looking
    // whether it holds one.
    if (!core_.registry().contains(args[0]))
        return client->answer(404, resourceNotFound);
    client->answer(200, QByteArray::fromStdString(*core_.registry().reportOf(args[0])));
}

void ExternalController::putProxy(ControllerClient *client, Request request, Args args) {
    // The proxy is looked up before the body is read, so an unknown name gives 404 even when the
    // body is invalid too.
    if (!core_.registry().contains(args[0]))
        return client->answer(404, resourceNotFound);
    const json body = json::parse(request.body.toStdString(), nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("name") || !body["name"].is_string())
        return client->answerError(400, QStringLiteral("Body invalid"));
    // changeProxy gets the group from the path and the wanted member from the body; a text that is
    // not empty means the change was refused, and the client receives that text with a 400.
    if (const QString error = core_.registry().changeProxy(args[0], qtext(body["name"])); !error.isEmpty())
        return client->answerError(400, error);
    client->answer(204, {});
}

namespace {

// A delay test's "expected" statuses ("204", "200-299/302", empty for any),
// nothing when the list does not read.
std::optional<StatusRanges> expectedStatusesOf(const QString &text) {
    // Empty parts are skipped, so an empty text never enters the loop and goes to
    // StatusRanges::parse as it is. The loop only checks the form; the ranges themselves come from
    // parse on the whole text.
    for (const QString &part : text.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // "200-299" gives two ends, low 200 and high 299, while "302" gives one end that serves as
        // both. "200-" is refused because its empty second end is no number, "299-200" because
        // high is below low, and "1-2-3" because it has three ends.
        const QStringList ends = part.trimmed().split(QLatin1Char('-'));
        // highOk starts as true because a single status has no second number to read; only a part
        // with two ends can set it to false.
        bool lowOk = false, highOk = true;
        const int low = ends.front().trimmed().toInt(&lowOk);
        const int high = ends.size() == 2 ? ends.back().trimmed().toInt(&highOk) : low;
        if (ends.size() > 2 || !lowOk || !highOk || low < 0 || high < low || high > 999)
            return std::nullopt;
    }
    return StatusRanges::parse(text);
}

} // namespace

// Reads the query fields shared by the delay routes. When it returns nothing it has already sent
// the 400, so a caller must then return without answering again.
std::optional<ExternalController::DelayQuery> ExternalController::delayQueryOf(ControllerClient *client,
                                                                               const HttpRequest &request) {
    const auto timeout = timeoutOf(request);
    const QString url = testUrlOf(request);
    const auto expected =
        expectedStatusesOf(request.queryValue(QStringLiteral("expected")).value_or(QString()));
    if (!timeout || url.isEmpty() || !expected) {
        client->answerError(400, QStringLiteral("Body invalid"));
        return std::nullopt;
    }
    return DelayQuery{*timeout, url, *expected};
}

void ExternalController::getProxyDelay(ControllerClient *client, Request request, Args args) {
    // The 404 comes before delayQueryOf, which would otherwise send a 400 of its own and leave two
    // answers to one request.
    if (!core_.registry().contains(args[0]))
        return client->answer(404, resourceNotFound);
    // The test runs as a coroutine that answers later. It takes the name and the query by value,
    // so they outlast this call.
    if (auto query = delayQueryOf(client, request))
        proxyDelay(client, args[0], std::move(*query));
}

void ExternalController::getGroups(ControllerClient *client, Request, Args) {
    json groups = json::array();
    // The report covers proxies and groups together, so it is parsed and filtered by isGroup. If
    // it is not an object the list stays empty and the answer is still 200. The groups come out
    // sorted by name, because nlohmann::json keeps object keys in order.
    const json all = json::parse(core_.registry().report(), nullptr, false);
    if (all.is_object())
        for (const auto &[name, item] : all.items())
            if (core_.registry().isGroup(QString::fromStdString(name)))
                groups.push_back(item);
    client->answer(200, jsonBytes(json{{"proxies", std::move(groups)}}));
}

void ExternalController::getGroup(ControllerClient *client, Request, Args args) {
    // A plain proxy has a report as well, but here it is answered with 404; only a group passes.
    if (!core_.registry().isGroup(args[0]))
        return client->answer(404, resourceNotFound);
    client->answer(200, QByteArray::fromStdString(*core_.registry().reportOf(args[0])));
}

void ExternalController::getGroupDelay(ControllerClient *client, Request request, Args args) {
    if (!core_.registry().contains(args[0]) || !core_.registry().isGroup(args[0]))
        return client->answer(404, resourceNotFound);
    if (auto query = delayQueryOf(client, request))
        groupDelay(client, args[0], std::move(*query));
}

void ExternalController::getRules(ControllerClient *client, Request, Args) {
    client->answer(200, jsonBytes(rulesAnswer(core_.plane().rules(), core_.plane())));
}

void ExternalController::getConnections(ControllerClient *client, Request request, Args) {
    // One path serves two uses: a plain GET receives a single snapshot of the connections, and a
    // WebSocket upgrade receives the same kind of message as a stream. The interval parameter is
    // read only for the stream.
    if (!request.headerHasToken("upgrade", "websocket"))
        return client->answer(200, streamMessage(StreamKind::connections));
    StreamOptions options{.kind = int(StreamKind::connections)};
    // Without the parameter the default of 1000 from StreamOptions stands. "interval=250" sets
    // 250, while "0", "-5" and "abc" are refused. The check has to precede openStream, because a
    // 400 can only be sent while the connection still carries ordinary answers.
    if (const auto interval = request.queryValue(QStringLiteral("interval"))) {
        bool ok = false;
        const int ms = interval->toInt(&ok);
        if (!ok || ms <= 0)
            return client->answerError(400, QStringLiteral("Body invalid"));
        options.interval = Clock::Duration(ms);
    }
    openStream(client, request, options);
}

void ExternalController::deleteConnections(ControllerClient *client, Request, Args) {
    core_.plane().closeConnections();
    client->answer(204, {});
}

void ExternalController::deleteConnection(ControllerClient *client, Request, Args args) {
    // No result is looked at, so an id that matches no connection is answered with 204 like one
    // that was closed.
    core_.plane().closeConnection(args[0]);
    client->answer(204, {});
}

void ExternalController::trafficStream(ControllerClient *client, Request request, Args) {
    // Only the kind is set; the other stream options keep their defaults, so this stream has the
    // interval of 1000 and a query cannot change it.
    openStream(client, request, {.kind = int(StreamKind::traffic)});
}

void ExternalController::memoryStream(ControllerClient *client, Request request, Args) {
    openStream(client, request, {.kind = int(StreamKind::memory)});
}

void ExternalController::logStream(ControllerClient *client, Request request, Args) {
    const std::optional<QString> name = request.queryValue(QStringLiteral("level"));
    // A missing level means info, but a level that is given and not known is an error rather than
    // a silent fallback.
    const std::optional<LogLevel> level = name ? logLevelFromName(*name) : LogLevel::info;
    if (!level)
        return client->answerError(400, QStringLiteral("unknown log level"));
    // An absent format compares unequal, so it selects the plain form, as does any value other
    // than "structured".
    const bool structured = request.queryValue(QStringLiteral("format")) == QStringLiteral("structured");
    openStream(client, request,
               {.kind = int(StreamKind::logs), .logFloor = *level, .structured = structured});
}

void ExternalController::getProxyProviders(ControllerClient *client, Request, Args) {
    // Fetched once before the loop, since it holds the proxies of all providers keyed by provider
    // name. A provider without an entry there is passed on with null in place of its proxies.
    const json byProvider = core_.plane().providerProxies();
    json providers = json::object();
    for (const json &report : core_.plane().externalProviders())
        if (report.value("type", "") == "Proxy")
            providers[report.value("name", "")] =
                providerAnswer(report, byProvider.value(report.value("name", ""), json()), core_.registry());
    client->answer(200, jsonBytes(json{{"providers", std::move(providers)}}));
}

void ExternalController::getProxyProvider(ControllerClient *client, Request, Args args) {
    // The lookup filters by type as well, so the name of a rule provider gives 404 here.
    const json report = proxyProvider(core_.plane(), args[0]);
    if (report.is_null())
        return client->answer(404, resourceNotFound);
    client->answer(
        200, jsonBytes(providerAnswer(report, core_.plane().providerProxies().value(toStd(args[0]), json()),
                                      core_.registry())));
}

void ExternalController::putProxyProvider(ControllerClient *client, Request, Args args) {
    // updateProvider takes any provider's name and knows nothing of its type, so the type must be
    // settled here before it starts.
    if (proxyProvider(core_.plane(), args[0]).is_null())
        return client->answer(404, resourceNotFound);
    updateProvider(client, args[0]);
}

void ExternalController::proxyProviderHealthCheck(ControllerClient *client, Request, Args args) {
    if (proxyProvider(core_.plane(), args[0]).is_null())
        return client->answer(404, resourceNotFound);
    providerHealthCheck(client, args[0]);
}

// One of a proxy provider's proxies, tested as a proxy is.
void ExternalController::providerProxyHealthCheck(ControllerClient *client, Request request, Args args) {
    const QString &provider = args[0], &proxy = args[1];
    bool member = false;
    // The proxy must be listed under this very provider. Being known to the registry is not
    // enough, or a proxy of another provider could be tested through this path.
    for (const json &item : core_.plane().providerProxies().value(toStd(provider), json::array()))
        member = member || jsonText(item, "name") == proxy;
    if (proxyProvider(core_.plane(), provider).is_null() || !member || !core_.registry().contains(proxy))
        return client->answer(404, resourceNotFound);
    if (auto query = delayQueryOf(client, request))
        proxyDelay(client, proxy, std::move(*query));
}

void ExternalController::getRuleProviders(ControllerClient *client, Request, Args) {
    // The plane reports the state of a provider and the configuration holds its definition; the
    // answer joins the two by name. A provider with no definition is given an empty object.
    const json definitions = core_.config().value("rule-providers", json::object());
    json providers = json::object();
    for (const json &report : core_.plane().externalProviders())
        if (report.value("type", "") == "Rule") {
            const std::string name = report.value("name", "");
            providers[name] = ruleProviderAnswer(report, definitions.value(name, json::object()));
        }
    client->answer(200, jsonBytes(json{{"providers", std::move(providers)}}));
}

void ExternalController::putRuleProvider(ControllerClient *client, Request, Args args) {
    const json report = core_.plane().externalProvider(args[0]);
    // The null test comes first because value() throws on null. A proxy provider is refused here,
    // as its own route handles it.
    if (report.is_null() || report.value("type", "") != "Rule")
        return client->answer(404, resourceNotFound);
    updateProvider(client, args[0]);
}

void ExternalController::getDnsQuery(ControllerClient *client, Request request, Args) {
    const QString name = request.queryValue(QStringLiteral("name")).value_or(QString()).trimmed();
    const auto type = queryTypeOf(request.queryValue(QStringLiteral("type")).value_or(QString()));
    // A query that does not read is answered with 400 before the resolver is looked at, so a bad
    // request gets the same answer whether DNS is enabled or not.
    if (name.isEmpty() || !type)
        return client->answerError(400, QStringLiteral("invalid query"));
    if (!core_.plane().dns().enabled())
        return client->answerError(500, QStringLiteral("DNS section is disabled"));
    dnsQuery(client, name, *type);
}

void ExternalController::restart(ControllerClient *client, Request, Args) {
    // The link and this connection stay; the configuration is read again
    // once the answer is on its way.
    client->answer(200, jsonBytes(json{{"status", "ok"}}));
    // A zero timer runs the reload from the event loop after this handler has returned. Naming
    // `this` as context drops the call if the controller is destroyed first. The client has its
    // 200 by then, so a failed reload can only be told in the log.
    QTimer::singleShot(0, this, [this] {
        if (const QString error = core_.reloadConfig(std::nullopt); !error.isEmpty())
            core_.plane().log(LogLevel::error,
                              QStringLiteral("restart: the configuration was not reloaded: %1").arg(error));
    });
}

void ExternalController::flushFakeIp(ControllerClient *client, Request, Args) {
    core_.plane().dns().flushFakeIp();
    core_.plane().log(LogLevel::info, QStringLiteral("fake-ip pool flushed"));
    client->answer(204, {});
}

void ExternalController::flushDnsCache(ControllerClient *client, Request, Args) {
    core_.plane().dns().flushCache();
    client->answer(204, {});
}

} // namespace kerravo::corepeer
