// The external controller's answers that wait for more than the plane's
// state: a configuration read again, delay tests and health checks, provider
// and geo data updates, and DNS queries.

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

// The time limit for each proxy in a provider's health check, in milliseconds. That route reads no
// timeout from its request, unlike the delay tests.
constexpr int healthCheckLimitMs = 5000;

// Writes a name with its closing dot: "example.org" becomes "example.org.", and a name that
// already ends in a dot is returned unchanged.
QString fqdn(const QString &name) {
    return name.endsWith(QLatin1Char('.')) ? name : name + QLatin1Char('.');
}

// A record's data as text: addresses as such, anything else in the generic
// form of RFC 3597.
QString recordData(const dns::Record &record) {
    // The length is checked along with the type, so an A record whose data is not 4 bytes long is
    // shown in the generic form instead of being read as an address.
    if ((record.type == dns::typeA && record.data.size() == 4) ||
        (record.type == dns::typeAaaa && record.data.size() == 16)) {
        // The record is wrapped in a message of its own so that the conversion in dns::Message can
        // be used for a single address.
        dns::Message one;
        one.answers.push_back(record);
        return one.addresses().front().toString();
    }
    // The length comes first and then the bytes in hex: the three bytes 0a 0b 0c are written as \#
    // 3 0a0b0c.
    return QStringLiteral("\\# %1 %2").arg(record.data.size()).arg(QString::fromLatin1(record.data.toHex()));
}
} // namespace

// The body chooses the source. A payload is used as the document itself and wins over a path; a
// path alone names a file to read; with neither, `document` stays empty and reloadConfig gets
// nullopt, the same call that a restart makes. Each failure on the way returns 400 before the
// reload, so the running configuration is not touched by it.
void ExternalController::putConfigs(ControllerClient *client, Request request, Args) {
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
        // The YAML result is carried over to the plain json type by writing it out and parsing it
        // again. The replace handler matters because dump throws on invalid UTF-8 by default; with
        // it such bytes become the replacement character.
        document =
            json::parse(yaml.value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                        nullptr, false);
    }
    if (const QString error = core_.reloadConfig(std::move(document)); !error.isEmpty())
        return client->answerError(400, redactSecrets(error));
    client->answer(204, {});
}

// The coroutine outlives the handler that starts it, so name and query are taken by value. The
// client is held by a QPointer, which becomes null if the connection object is deleted during the
// test.
QCoro::Task<> ExternalController::proxyDelay(QPointer<ControllerClient> client, QString name,
                                             DelayQuery query) {
    QPointer<ExternalController> self(this);
    QCoro::Task<Delay> testing = core_.testDelay(name, query.url, query.timeoutMs, query.expected);
    const Delay delay = co_await std::move(testing);
    // The controller itself may have been destroyed during the wait. Nothing of `this` may be used
    // before this check, core_ included.
    if (!self)
        co_return;
    // The result is reported even when the client that asked has gone, since others follow the
    // delays too; only the answer depends on the client.
    reportDelay(delay);
    if (client)
        answerDelay(client, delay);
}

// Only a delay above zero counts as measured. A missing value is read as -1, so it and 0 both go
// on to the failure cases: 504 if the test ran out of time, 503 for any other reason.
void ExternalController::answerDelay(ControllerClient *client, const Delay &delay) {
    if (delay.value.value_or(-1) > 0)
        client->answer(200, jsonBytes(json{{"delay", *delay.value}}));
    else if (delay.failure == QLatin1String(Delay::timeoutFailure))
        client->answerError(504, QStringLiteral("Timeout"));
    else
        client->answerError(503, QStringLiteral("An error occurred in the delay test"));
}

QCoro::Task<> ExternalController::groupDelay(QPointer<ControllerClient> client, QString name,
                                             DelayQuery query) {
    QPointer<ExternalController> self(this);
    QStringList members;
    // The group was checked by the handler, but a missing report is still allowed for: the member
    // list then stays empty and the request ends in the 504 below.
    if (const auto item = core_.registry().reportOf(name))
        members = jsonTexts(json::parse(*item), "all");
    json answer = json::object();
    // Members are measured side by side, a batch at a time.
    for (qsizetype start = 0; start < members.size(); start += delayBatch) {
        std::vector<QCoro::Task<Delay>> batch;
        // A QCoro task starts running when it is created, so filling the vector starts the whole
        // batch, and awaiting the tasks in turn takes about as long as the slowest one. If
        // delayBatch were 10, 23 members would run as 10, 10 and 3.
        for (qsizetype i = start; i < std::min(members.size(), start + delayBatch); ++i)
            batch.push_back(core_.testDelay(members[i], query.url, query.timeoutMs, query.expected));
        for (QCoro::Task<Delay> &testing : batch) {
            const Delay delay = co_await std::move(testing);
            // The loop goes on without the controller, because the remaining tasks and `answer`
            // are local to the coroutine; just the report needs `self`.
            if (self)
                reportDelay(delay);
            if (delay.value.value_or(-1) > 0)
                answer[toStd(delay.name)] = *delay.value;
        }
        // Checked once a batch is finished, so a lost client stops further batches from starting
        // while the results already under way are still reported.
        if (!self || !client)
            co_return;
    }
    // Only the members that answered are named; with none, the group's test
    // failed as a whole.
    if (answer.empty())
        client->answerError(504, QStringLiteral("get delay: all proxies timeout"));
    else
        client->answer(200, jsonBytes(answer));
}

void ExternalController::reportDelay(const Delay &delay) {
    // The client's own view of the delays follows tests made here too.
    emit core_.event(QStringLiteral("delay"), delayJson(delay));
}

// Serves proxy and rule providers alike; the handlers have checked the type before calling. An
// empty error text means success and gives 204.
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

// Each geo file the configuration has a download address for, as the link's
// update of one does it; the first failure is the answer.
QCoro::Task<> ExternalController::updateGeoData(QPointer<ControllerClient> client) {
    QPointer<ExternalController> self(this);
    // The first text is the type given to the plane, and in lower case it is also the key under
    // geox-url, so "GEOIP" looks for "geoip". The second is the file name passed along with it.
    static const std::pair<const char *, const char *> files[] = {
        {"GEOIP", "GEOIP.dat"}, {"GEOSITE", "GEOSITE.dat"}, {"MMDB", "GEOIP.metadb"}, {"ASN", "ASN.mmdb"}};
    const json urls = core_.config().value("geox-url", json::object());
    bool any = false;
    for (const auto &[type, file] : files) {
        if (jsonText(urls, QString::fromLatin1(type).toLower().toStdString().c_str()).isEmpty())
            continue;
        // Tells a configuration without any address, which ends in a 400, from one where each
        // update succeeded, which ends in a 204.
        any = true;
        QCoro::Task<QString> updating =
            core_.plane().updateGeoData(QString::fromLatin1(type), QString::fromLatin1(file));
        // The files are updated one after another. A failure ends the run with 500, so the files
        // later in the list are not tried, while those before it have already been updated.
        const QString error = co_await std::move(updating);
        if (!self || !client)
            co_return;
        if (!error.isEmpty())
            co_return client->answerError(500, redactSecrets(error));
    }
    if (!any)
        co_return client->answerError(400, QStringLiteral("no download address in geox-url"));
    client->answer(204, {});
}

// Tests each proxy of the provider against the address from its health-check section. The results
// travel only through reportDelay: the answer is 204 whether the proxies responded or not, and
// also when the provider has no proxies.
QCoro::Task<> ExternalController::providerHealthCheck(QPointer<ControllerClient> client, QString provider) {
    QPointer<ExternalController> self(this);
    // Each missing level falls back to an empty object, so a provider without a definition or a
    // health-check section leads to a lookup in an empty object rather than an exception.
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
    // The variable shares its name with the dns namespace. Both can be used below because a name
    // before :: is looked up only among namespaces and types. The reference is not used again
    // after a wait.
    DnsResolver &dns = core_.plane().dns();
    int rcode = dns::rcodeServFail;
    // 0x8180 is 0x8000 (response) plus 0x0100 (RD) plus 0x0080 (RA). It stands for address
    // queries, where the resolver's result is used without a message header, so they show RD and
    // RA as true and TC, AD and CD as false. Other types replace it with the flags of the real
    // answer.
    quint16 flags = 0x8180; // an answer, recursion desired and available
    json records = json::array();
    if (type == dns::typeA || type == dns::typeAaaa) {
        // The real addresses, as rules and direct streams get them (never fake ones).
        QCoro::Task<DnsResolver::Answer> resolving = dns.resolve(name, type);
        const DnsResolver::Answer found = co_await std::move(resolving);
        if (!self || !client)
            co_return;
        rcode = found.rcode;
        // One TTL is given to all addresses: A records of 300 and 60 seconds give 60 for both.
        // Records of another type, such as a CNAME on the way, are left out of it.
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
        // Other types go through the resolver as a complete DNS message with a random id. An empty
        // result means that no query could be built from the name, which is the client's error and
        // so a 400.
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
        // Name and type are taken from each record and not from the question, since an answer can
        // also hold records of other names and types, such as a CNAME.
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
    // The Answer field is left out when there are no records, so a name that does not exist is
    // seen from Status alone, where 3 is NXDOMAIN.
    if (!records.empty())
        out["Answer"] = std::move(records);
    client->answer(200, jsonBytes(out));
}

} // namespace kerravo::corepeer
