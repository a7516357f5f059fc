// The external controller's answers that wait for more than the plane's
// state: a configuration read again, health checks and DNS queries.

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

#include <vector>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

constexpr int healthCheckLimitMs = 5000;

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
