/*
 * Builds the JSON documents the controller sends and checks the settings changes it receives. The
 * functions keep no state: they read the configuration, data plane and registry passed to them and
 * change none of these. A change goes through patchFields, which hands back normalised fields for
 * its caller to apply, with the tun section merged by patchTun. The answer builders fill in
 * defaults where the configuration or a report lacks a value.
 */
#include "controller_answers.h"

#include "dataplane/data_plane.h"
#include "dataplane/json_fields.h"
#include "dataplane/rule_matcher.h"
#include "proxy_registry.h"

#include <QHostAddress>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

// A value that is not text becomes empty, which the mode, stack and bind-address checks then
// refuse, so they need no kind test of their own.
QString qtext(const json &value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Reads the value through its text form; whatever does not parse as a whole number gives the
// fallback.
int intOf(const json &config, const char *key, int fallback = 0) {
    bool ok = false;
    const int value = jsonText(config, key).toInt(&ok);
    return ok ? value : fallback;
}

// A change of the device's settings laid over the current ones.
QString patchTun(const json &current, const json &change, json &out) {
    if (!change.is_object())
        return QStringLiteral("tun must be an object");
    // Starting from a full copy keeps what the change leaves out: {"enable": true} over a section
    // with a stack leaves that stack in place.
    out = current.is_object() ? current : json::object();
    for (const auto &[key, value] : change.items()) {
        if ((key == "enable" || key == "auto-route" || key == "auto-detect-interface") && !value.is_boolean())
            return QStringLiteral("tun.%1 must be true or false").arg(QString::fromStdString(key));
        if (key == "stack") {
            // Lowercased for the comparison only; the value is stored below in the letter case it
            // was sent in.
            const QString stack = qtext(value).toLower();
            if (stack != QLatin1String("system") && stack != QLatin1String("gvisor") &&
                stack != QLatin1String("mixed"))
                return QStringLiteral("tun.stack must be system, gvisor or mixed");
        }
        // Keys without a check above are taken as they are. After an error out may be partly
        // filled, so callers use it only when the returned text is empty.
        out[key] = value;
    }
    return {};
}

} // namespace

// The basic settings as the family's dashboards read them.
json configsAnswer(const json &config, const DataPlane &plane) {
    // Anything but global or direct, a missing mode included, is reported as rule.
    QString mode = jsonText(config, "mode").toLower();
    if (mode != QLatin1String("global") && mode != QLatin1String("direct"))
        mode = QStringLiteral("rule");
    const LogLevel level = logLevelFromName(jsonText(config, "log-level")).value_or(LogLevel::info);
    const QString bind = jsonText(config, "bind-address");
    // While the plane is listening, mixed-port is the port really in use, which may differ from
    // the configured one. An empty bind-address is shown as "*".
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
    // The configuration wins key by key, and keys that have no default are added as well.
    if (config.contains("tun") && config["tun"].is_object())
        for (const auto &[key, value] : config["tun"].items())
            tun[key] = value;
    out["tun"] = std::move(tun);
    return out;
}

// The fields of a settings change, checked; an error text for the first
// value that cannot be taken.
QString patchFields(const json &body, const json &config, json &fields) {
    // Entries accepted before a bad one stay in fields, so the result may be applied only when the
    // returned text is empty. With {"mode": "rule", "ipv6": 1}, ipv6 is refused but mode may
    // already be set.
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
            // The lowercased form is stored, so "Global" is applied as "global".
            fields[key] = toStd(mode);
        } else if (key == "log-level") {
            const std::optional<LogLevel> level = logLevelFromName(qtext(value));
            if (!level)
                return QStringLiteral("unknown log level");
            // Stores the name logLevelName gives for the level, not the text that was sent.
            fields[key] = toStd(logLevelName(*level));
        } else if (key == "allow-lan" || key == "ipv6") {
            if (!value.is_boolean())
                return QStringLiteral("%1 must be true or false").arg(QString::fromStdString(key));
            fields[key] = value;
        } else if (key == "bind-address") {
            const QString bind = qtext(value);
            // "*" is compared first because it does not parse as an address. An empty text gives a
            // null address and is refused.
            if (bind != QLatin1String("*") && QHostAddress(bind).isNull())
                return QStringLiteral("bind-address must be an address or *");
            fields[key] = value;
        } else if (key == "port" || key == "socks-port" || key == "redir-port" || key == "tproxy-port" ||
                   key == "mixed-port") {
            // Only whole numbers from 0 to 65535 pass. A port sent as text, such as "7890", is
            // refused, though checkConfig takes that form for a proxy.
            if (!value.is_number_integer() || value.get<qint64>() < 0 || value.get<qint64>() > 65535)
                return QStringLiteral("%1 must be a port number").arg(QString::fromStdString(key));
            fields[key] = value;
        } else if (key == "tun") {
            json tun;
            // The change is merged over the configured section, not over the defaults
            // configsAnswer shows, so those defaults do not slip into the settings. fields
            // receives the whole merged section, ready to replace the old one.
            if (const QString error = patchTun(config.value("tun", json()), value, tun); !error.isEmpty())
                return error;
            fields[key] = std::move(tun);
        }
        // Other keys are not settings this core changes at run time.
    }
    return {};
}

json rulesAnswer(const std::vector<Rule> &rules, const DataPlane &plane) {
    json list = json::array();
    for (const Rule &rule : rules) {
        int size = -1;
        // The payload of such a rule is its provider's name. If the report is no object or has no
        // whole-number count, size stays -1, as for the other kinds.
        if (rule.kind == Rule::Kind::RuleSet) {
            const json report = plane.externalProvider(rule.payload);
            if (report.is_object() && report.value("count", json()).is_number_integer())
                size = report["count"].get<int>();
        }
        list.push_back({{"type", toStd(rule.type)},
                        {"payload", toStd(rule.payload)},
                        {"proxy", toStd(rule.target)},
                        {"size", size}});
    }
    return json{{"rules", std::move(list)}};
}

// A proxy provider as the dashboards read it, its proxies as /proxies shows them.
json providerAnswer(const json &report, const json &proxies, const ProxyRegistry &registry) {
    json list = json::array();
    // Only the names are taken from proxies; the details come from the registry. A proxy for which
    // it returns nothing is left out of the list. reportOf gives serialised text, parsed back here
    // so that it nests as an object and not as a string.
    if (proxies.is_array())
        for (const json &proxy : proxies)
            if (const auto item = registry.reportOf(jsonText(proxy, "name")))
                list.push_back(json::parse(*item));
    // report must be an object, since value() throws on any other kind.
    json out{{"name", report.value("name", "")},
             {"type", "Proxy"},
             {"vehicleType", report.value("vehicle-type", "")},
             {"proxies", std::move(list)},
             {"updatedAt", report.value("update-at", "")}};
    // The key is left out altogether when the report has no such data.
    if (report.contains("subscription-info"))
        out["subscriptionInfo"] = report["subscription-info"];
    return out;
}

json ruleProviderAnswer(const json &report, const json &definition) {
    // The format comes from the definition in the configuration, while the other fields come from
    // the report. "YAML" is answered as "yaml", and a missing format also counts as yaml.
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

// The text travels as payload in the plain form and as message in the structured one; timeOfDay is
// used only by the latter.
json logAnswer(LogLevel level, const QString &text, bool structured, const QString &timeOfDay) {
    if (!structured)
        return json{{"type", toStd(logLevelName(level))}, {"payload", toStd(text)}};
    return json{{"time", toStd(timeOfDay)},
                {"level", toStd(logLevelName(level))},
                {"message", toStd(text)},
                {"fields", json::array()}};
}

} // namespace kerravo::corepeer
