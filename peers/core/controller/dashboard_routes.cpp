// The external controller's routes that the family's dashboards call beyond
// the basic ones, with the status codes and shapes of the public REST API.

#include "controller_client.h"
#include "core_peer.h"
#include "dataplane/data_plane.h"
#include "dataplane/dns_message.h"
#include "dataplane/dns_resolver.h"
#include "dataplane/http_fetcher.h"
#include "dataplane/json_fields.h"
#include "dataplane/yaml_json.h"
#include "external_controller.h"
#include "route_helpers.h"
#include "runtime/redact.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTimer>

#include <vector>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

constexpr int healthCheckLimitMs = 5000;

bool isMethod(const HttpRequest &request, const char *method) {
    return request.method == method;
}

// A rule provider as the dashboards read it.
json ruleProviderAnswer(const json &report, const json &definition) {
    QString format = jsonText(definition, "format").toLower();
    if (format.isEmpty())
        format = QStringLiteral("yaml");
    return json{{"name", report.value("name", "")},
                {"type", "Rule"},
                {"vehicleType", report.value("vehicle-type", "")},
                {"behavior", report.value("behavior", "classical")},
                {"format", toStd(format)},
                {"ruleCount", report.value("count", 0)},
                {"updatedAt", report.value("update-at", "")}};
}

// Query types by the names dashboards send ("A", "aaaa") or by number.
std::optional<quint16> queryTypeOf(const QString &text) {
    static const QHash<QString, quint16> names{{"A", 1},     {"NS", 2},     {"CNAME", 5}, {"SOA", 6},
                                               {"PTR", 12},  {"MX", 15},    {"TXT", 16},  {"AAAA", 28},
                                               {"SRV", 33},  {"NAPTR", 35}, {"DS", 43},   {"DNSKEY", 48},
                                               {"SVCB", 64}, {"HTTPS", 65}, {"CAA", 257}, {"ANY", 255}};
    const QString upper = text.trimmed().toUpper();
    if (upper.isEmpty())
        return quint16(1);
    if (const auto it = names.constFind(upper); it != names.constEnd())
        return *it;
    bool ok = false;
    const uint number = (upper.startsWith(QLatin1String("TYPE")) ? upper.mid(4) : upper).toUInt(&ok);
    if (!ok || number == 0 || number > 65535)
        return std::nullopt;
    return quint16(number);
}

QString fqdn(const QString &name) {
    return name.endsWith(QLatin1Char('.')) ? name : name + QLatin1Char('.');
}

// A record's data as text: addresses as such, anything else in the generic
// form of RFC 3597.
QString recordData(const dns::Record &record) {
    if ((record.type == dns::typeA && record.data.size() == 4) ||
        (record.type == dns::typeAaaa && record.data.size() == 16)) {
        dns::Message one;
        one.answers.push_back(record);
        return one.addresses().front().toString();
    }
    return QStringLiteral("\\# %1 %2").arg(record.data.size()).arg(QString::fromLatin1(record.data.toHex()));
}
} // namespace

bool ExternalController::routeDashboard(ControllerClient *client, const HttpRequest &request) {
    const QStringList &path = request.segments;
    const QString first = path.value(0);
    const bool get = isMethod(request, "GET");
    DataPlane &plane = core_.plane();
    ProxyRegistry &registry = core_.registry();
    auto methodNotAllowed = [client] {
        client->answerError(405, QStringLiteral("method not allowed"));
        return true;
    };

    if (first == QLatin1String("group") && path.size() <= 2) {
        if (!get)
            return methodNotAllowed();
        if (path.size() == 2) {
            if (!registry.isGroup(path[1]))
                return client->answer(404, resourceNotFound), true;
            return client->answer(200, QByteArray::fromStdString(*registry.reportOf(path[1]))), true;
        }
        json groups = json::array();
        const json all = json::parse(registry.report(), nullptr, false);
        if (all.is_object())
            for (const auto &[name, item] : all.items())
                if (registry.isGroup(QString::fromStdString(name)))
                    groups.push_back(item);
        return client->answer(200, jsonBytes(json{{"proxies", std::move(groups)}})), true;
    }

    if (first == QLatin1String("providers") && path.value(1) == QLatin1String("rules") && path.size() <= 3) {
        const json definitions = core_.config().value("rule-providers", json::object());
        if (path.size() == 2) {
            if (!get)
                return methodNotAllowed();
            json providers = json::object();
            for (const json &report : plane.externalProviders())
                if (report.value("type", "") == "Rule") {
                    const std::string name = report.value("name", "");
                    providers[name] = ruleProviderAnswer(report, definitions.value(name, json::object()));
                }
            return client->answer(200, jsonBytes(json{{"providers", std::move(providers)}})), true;
        }
        const json report = plane.externalProvider(path[2]);
        if (report.is_null() || report.value("type", "") != "Rule")
            return client->answer(404, resourceNotFound), true;
        if (!isMethod(request, "PUT"))
            return methodNotAllowed();
        updateProvider(client, path[2]);
        return true;
    }

    // A proxy provider's health check, and one of its proxies' delay.
    if (first == QLatin1String("providers") && path.value(1) == QLatin1String("proxies") &&
        (path.size() == 4 || path.size() == 5) && path.last() == QLatin1String("healthcheck")) {
        const QString &provider = path[2];
        const json report = plane.externalProvider(provider);
        if (report.is_null() || report.value("type", "") != "Proxy")
            return client->answer(404, resourceNotFound), true;
        if (!get)
            return methodNotAllowed();
        if (path.size() == 4) {
            providerHealthCheck(client, provider);
            return true;
        }
        const QString &proxy = path[3];
        bool member = false;
        for (const json &item : plane.providerProxies().value(toStd(provider), json::array()))
            member = member || jsonText(item, "name") == proxy;
        if (!member || !registry.contains(proxy))
            return client->answer(404, resourceNotFound), true;
        const auto timeout = timeoutOf(request);
        const QString url = testUrlOf(request);
        if (!timeout || url.isEmpty())
            return client->answerError(400, QStringLiteral("Body invalid")), true;
        proxyDelay(client, proxy, url, *timeout);
        return true;
    }

    if (path.size() == 2 && first == QLatin1String("dns") && path[1] == QLatin1String("query")) {
        if (!get)
            return methodNotAllowed();
        const QString name = request.queryValue(QStringLiteral("name")).value_or(QString()).trimmed();
        const auto type = queryTypeOf(request.queryValue(QStringLiteral("type")).value_or(QString()));
        if (name.isEmpty() || !type)
            return client->answerError(400, QStringLiteral("invalid query")), true;
        if (!plane.dns().enabled())
            return client->answerError(500, QStringLiteral("DNS section is disabled")), true;
        dnsQuery(client, name, *type);
        return true;
    }

    if (path.size() == 1 && first == QLatin1String("restart")) {
        if (!isMethod(request, "POST"))
            return methodNotAllowed();
        // The link and this connection stay; the configuration is read again
        // once the answer is on its way.
        client->answer(200, jsonBytes(json{{"status", "ok"}}));
        QTimer::singleShot(0, this, [this] {
            if (const QString error = core_.reloadConfig(std::nullopt); !error.isEmpty())
                core_.plane().log(
                    LogLevel::error,
                    QStringLiteral("restart: the configuration was not reloaded: %1").arg(error));
        });
        return true;
    }

    if (path.size() == 3 && first == QLatin1String("cache") && path[1] == QLatin1String("fakeip") &&
        path[2] == QLatin1String("flush")) {
        if (!isMethod(request, "POST"))
            return methodNotAllowed();
        plane.dns().flushFakeIp();
        plane.log(LogLevel::info, QStringLiteral("fake-ip pool flushed"));
        client->answer(204, {});
        return true;
    }
    return false;
}

void ExternalController::putConfigs(ControllerClient *client, const HttpRequest &request) {
    const json body = json::parse(request.body.toStdString(), nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return client->answerError(400, QStringLiteral("Body invalid"));
    const QString path = jsonText(body, "path");
    const QString payload = jsonText(body, "payload");
    std::optional<json> document;
    if (!payload.isEmpty() || !path.isEmpty()) {
        QByteArray text = payload.toUtf8();
        if (payload.isEmpty()) {
            // Only a document of the core's own home is read: the controller
            // names no other file of this machine.
            const QString file = pathInside(core_.homeDir(), path);
            if (file.isEmpty())
                return client->answerError(400, QStringLiteral("path is not inside the core's home folder"));
            QFile f(file);
            if (!f.open(QIODevice::ReadOnly))
                return client->answerError(400,
                                           QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
            text = f.readAll();
        }
        const YamlResult yaml = yamlToJson(text);
        if (!yaml.error.isEmpty())
            return client->answerError(400, yaml.error);
        document =
            json::parse(yaml.value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                        nullptr, false);
    }
    if (const QString error = core_.reloadConfig(std::move(document)); !error.isEmpty())
        return client->answerError(400, redactSecrets(error));
    client->answer(204, {});
}

QCoro::Task<> ExternalController::providerHealthCheck(QPointer<ControllerClient> client, QString provider) {
    QPointer<ExternalController> self(this);
    const json definition =
        core_.config().value("proxy-providers", json::object()).value(toStd(provider), json::object());
    const QString url = jsonText(definition.value("health-check", json::object()), "url");
    QStringList names;
    for (const json &item : core_.plane().providerProxies().value(toStd(provider), json::array()))
        names.append(jsonText(item, "name"));
    // Side by side, a batch at a time, as a group's delay test.
    for (qsizetype start = 0; start < names.size(); start += delayBatch) {
        std::vector<QCoro::Task<Delay>> batch;
        for (qsizetype i = start; i < std::min(names.size(), start + delayBatch); ++i)
            batch.push_back(core_.testDelay(names[i], url, healthCheckLimitMs));
        for (QCoro::Task<Delay> &testing : batch) {
            const Delay delay = co_await std::move(testing);
            if (self)
                reportDelay(delay);
        }
        if (!self || !client)
            co_return;
    }
    client->answer(204, {});
}

QCoro::Task<> ExternalController::dnsQuery(QPointer<ControllerClient> client, QString name, quint16 type) {
    QPointer<ExternalController> self(this);
    DnsResolver &dns = core_.plane().dns();
    int rcode = dns::rcodeServFail;
    quint16 flags = 0x8180; // an answer, recursion desired and available
    json records = json::array();
    if (type == dns::typeA || type == dns::typeAaaa) {
        // The real addresses, as rules and direct streams get them (never fake ones).
        QCoro::Task<DnsResolver::Answer> resolving = dns.resolve(name, type);
        const DnsResolver::Answer found = co_await std::move(resolving);
        if (!self || !client)
            co_return;
        rcode = found.rcode;
        quint32 ttl = 0;
        for (const dns::Record &record : found.answers)
            if (record.type == type && (ttl == 0 || record.ttl < ttl))
                ttl = record.ttl;
        for (const QHostAddress &address : found.addresses(name, type))
            records.push_back({{"name", toStd(fqdn(name.toLower()))},
                               {"type", type},
                               {"TTL", ttl},
                               {"data", toStd(address.toString())}});
    } else {
        const QByteArray query = dns::buildQuery(quint16(QRandomGenerator::global()->generate()), name, type);
        if (query.isEmpty())
            co_return client->answerError(400, QStringLiteral("invalid query"));
        QCoro::Task<QByteArray> answering = dns.answer(query, QStringLiteral("the controller"));
        const QByteArray answer = co_await std::move(answering);
        if (!self || !client)
            co_return;
        const auto message = dns::Message::parse(answer);
        if (!message)
            co_return client->answerError(500, QStringLiteral("no answer"));
        rcode = message->rcode();
        flags = message->flags;
        for (const dns::Record &record : message->answers)
            records.push_back({{"name", toStd(fqdn(record.name))},
                               {"type", record.type},
                               {"TTL", record.ttl},
                               {"data", toStd(recordData(record))}});
    }
    json out{
        {"Status", rcode},
        {"Question", json::array({{{"Name", toStd(fqdn(name.toLower()))}, {"Qtype", type}, {"Qclass", 1}}})},
        {"TC", bool(flags & 0x0200)},
        {"RD", bool(flags & 0x0100)},
        {"RA", bool(flags & 0x0080)},
        {"AD", bool(flags & 0x0020)},
        {"CD", bool(flags & 0x0010)}};
    if (!records.empty())
        out["Answer"] = std::move(records);
    client->answer(200, jsonBytes(out));
}

} // namespace kerravo::corepeer
