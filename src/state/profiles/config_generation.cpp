/*
 * Builds the configuration document for the core from the current profile and writes it to disk.
 * The generator loads the profile's document, runs the override script on it, gathers the inputs
 * and hands both to patchConfigDocument, which does the merging without any wait. The script runs
 * before the merge, so the application's settings replace what the script wrote under the same
 * keys. The file is written last, on a worker, so a document that fails the shape checks leaves
 * the previous file in place.
 */
#include "state/profiles/config_generation.h"
#include "runtime/log.h"
#include "state/profiles/dns_listen.h"

#include "core/worker_task.h"
#include "models/enums.h"
#include "models/provider_type.h"
#include "state/app_path.h"
#include "state/controller_secret.h"
#include "state/core_settings.h"
#include "state/private_file.h"
#include "state/profiles/override_script.h"
#include "state/profiles/profile_error.h"
#include "state/profiles/profile_store.h"

#include <QRegularExpression>

namespace kerravo {

namespace {

[[noreturn]] void fail(const QString &text) {
    throw ProfileError(text);
}

// The object under `key`, made an empty one when missing; anything else
// there fails the generation.
ordered_json &objectAt(ordered_json &parent, const char *key) {
    // operator[] adds a missing key as null, so a missing key and an explicit null both become an
    // empty object. ordered_json keeps its members in a vector: the returned reference holds only
    // until the parent gains or loses a key.
    auto &value = parent[key];
    if (value.is_null())
        value = ordered_json::object();
    if (!value.is_object())
        fail(QStringLiteral("\"%1\" is not an object").arg(QLatin1String(key)));
    return value;
}

// dump() would put quotes around a text, so texts are taken as they are: the number 443 and the
// text "443" both give 443.
QString elementText(const ordered_json &element) {
    if (element.is_string())
        return fromStd(element.get_ref<const std::string &>());
    return fromStd(element.dump());
}

// Gives each HTTP provider with a url its local file path. A section that is missing or no object
// is passed over, but an entry in it that is no object fails the generation.
void setProviderPaths(ordered_json &document, const char *key, const char *kind,
                      const ConfigPatchInputs &inputs) {
    auto it = document.find(key);
    if (it == document.end() || !it->is_object())
        return;
    for (auto &[name, provider] : it->items()) {
        if (!provider.is_object())
            fail(QStringLiteral("the provider \"%1\" of \"%2\" is not an object")
                     .arg(fromStd(name), QLatin1String(key)));
        const auto type = provider.find("type");
        if (type == provider.end() || !type->is_string() ||
            !isHttpProviderType(fromStd(type->get_ref<const std::string &>())) || !provider.contains("url"))
            continue;
        const auto &url = provider["url"];
        if (!url.is_string())
            fail(QStringLiteral("the url of the provider \"%1\" is not a text").arg(fromStd(name)));
        const QString urlText = fromStd(url.get_ref<const std::string &>());
        // A missing providerPath function ends like one that finds no path: the generation fails
        // below.
        const auto path = inputs.providerPath
                              ? inputs.providerPath(inputs.profileId, QLatin1String(kind), urlText)
                              : std::nullopt;
        if (!path)
            fail(QStringLiteral("no local path for the provider \"%1\"").arg(fromStd(name)));
        // Replaces a path the profile or script may have set, so the file's place depends only on
        // the profile id, the kind and the url.
        provider["path"] = toStd(*path);
    }
}

// The keys of the core's settings the generation writes at `place`.
void writeCoreSettings(ordered_json &document, const ClashConfig &patch, CoreSettingPlace place) {
    forEachCoreSetting([&](const auto &row) {
        if (row.place != place)
            return;
        // row.record points to a member of ClashConfig, so one generic lambda serves rows of
        // different types. Enums need their JSON text, as the JSON library would by default write
        // their number.
        const auto &value = patch.*row.record;
        if constexpr (std::is_enum_v<std::decay_t<decltype(value)>>)
            document[row.key] = toStd(enumJsonText(value));
        else
            document[row.key] = value;
    });
}

} // namespace

// Gives a list only when there are at least two parts: "one;two, three" becomes ["one", "two",
// "three"], while "one" stays a plain text.
ordered_json splitHostValue(const QString &value) {
    static const QRegularExpression separators(QStringLiteral("[, ;]+"));
    const QStringList parts = value.split(separators, Qt::SkipEmptyParts);
    if (parts.size() <= 1)
        return toStd(value);
    ordered_json list = ordered_json::array();
    for (const QString &part : parts)
        list.push_back(toStd(part));
    return list;
}

ordered_json patchConfigDocument(ordered_json document, const ConfigPatchInputs &inputs) {
    if (document.is_null())
        document = ordered_json::object();
    if (!document.is_object())
        fail(QStringLiteral("the profile's configuration is not an object"));
    const ClashConfig &patch = inputs.patch;
    const Tun realTun = patch.tun.forRouteMode(inputs.routeMode);

    // The controller listens on loopback only and lets in no one without
    // this install's secret; a closed one is the empty text. Which pages may
    // call it is the client's choice, never the profile's: none, and no page
    // of a public site into this machine.
    document["external-controller"] = toStd(enumJsonText(patch.externalController));
    // A secret from the profile does not survive in either branch: it is replaced or erased.
    if (patch.externalController == ExternalControllerStatus::open && !inputs.controllerSecret.isEmpty())
        document["secret"] = toStd(inputs.controllerSecret);
    else
        document.erase("secret");
    document["external-controller-cors"] =
        ordered_json{{"allow-origins", ordered_json::array()}, {"allow-private-network", false}};
    document["external-ui"] = "";
    document["interface-name"] = "";
    document["external-ui-url"] = "";
    writeCoreSettings(document, patch, CoreSettingPlace::options);

    {
        ordered_json &tun = objectAt(document, "tun");
        ordered_json written = realTun.toJson();
        // Only these keys are taken over; other keys the profile has under "tun" stay as they are.
        for (const char *key : {"enable", "device", "dns-hijack", "stack", "route-address", "auto-route"})
            tun[key] = std::move(written[key]);
    }

    writeCoreSettings(document, patch, CoreSettingPlace::afterTun);

    if (auto sniffer = document.find("sniffer"); sniffer != document.end() && sniffer->is_object()) {
        if (auto sniff = sniffer->find("sniff"); sniff != sniffer->end() && sniff->is_object()) {
            for (auto &[name, entry] : sniff->items()) {
                // An entry written without settings (null) keeps the core's defaults.
                if (!entry.is_object())
                    continue;
                auto ports = entry.find("ports");
                if (ports == entry.end() || !ports->is_array())
                    continue;
                // Ports become texts, numbers and ranges alike: [443, "8080-8090"] turns into
                // ["443", "8080-8090"].
                ordered_json texts = ordered_json::array();
                for (const auto &port : *ports)
                    texts.push_back(toStd(elementText(port)));
                *ports = std::move(texts);
            }
        }
    }

    // Called for its check alone: a "profile" of another type fails here with a readable error,
    // and the store-selected line below can then index it.
    objectAt(document, "profile");
    setProviderPaths(document, "proxy-providers", "proxies", inputs);
    setProviderPaths(document, "rule-providers", "rules", inputs);
    document["profile"]["store-selected"] = false;

    document["geox-url"] = patch.geoXUrl.toJson();
    // No user agent of the user's (null): the core's own.
    if (patch.globalUa)
        document["global-ua"] = toStd(*patch.globalUa);
    else
        document["global-ua"] = nullptr;

    {
        // Merged, not replaced: the profile's hosts stay, and the user's entry wins where both
        // have the same name.
        ordered_json &hosts = objectAt(document, "hosts");
        for (const auto &[name, value] : patch.hosts)
            hosts[toStd(name)] = splitHostValue(value);
    }

    {
        ordered_json &dns = objectAt(document, "dns");
        const auto enable = dns.find("enable");
        // Only the JSON value true counts as on; a missing key, the number 1 or the text "true"
        // count as off.
        const bool profileDnsOn = enable != dns.end() && *enable == true;
        // The profile's section stays untouched only when its DNS is on and no override is asked
        // for. Otherwise the application's section replaces it whole, with the system resolver
        // added behind the other name servers if the profile's DNS was off.
        if (inputs.overrideDns || !profileDnsOn) {
            Dns written = patch.dns;
            if (!profileDnsOn)
                written.nameserver.append(QStringLiteral("system://"));
            // A listen address stored before it was checked would leave the
            // core without a DNS listener: the default stands in for it.
            if (!isDnsListenAddress(written.listen))
                written.listen = Dns{}.listen;
            dns = written.toJson();
            // The policy is built anew so that a value naming several servers becomes a list, as
            // with the hosts.
            ordered_json policy = ordered_json::object();
            for (const auto &[name, value] : written.nameserverPolicy)
                policy[toStd(name)] = splitHostValue(value);
            dns["nameserver-policy"] = std::move(policy);
        }
    }

    // The rules come in under "rules" and leave under "rule". They are moved out before the erase,
    // which invalidates the iterator; a missing or null entry gives an empty list.
    ordered_json rules = ordered_json::array();
    if (auto it = document.find("rules"); it != document.end()) {
        if (!it->is_null() && !it->is_array())
            fail(QStringLiteral("\"rules\" is not a list"));
        if (it->is_array())
            rules = std::move(*it);
        document.erase(it);
    }
    // A current script takes the place of the override rules; after an interrupted one
    // scriptCurrent is false and they apply. With the override rule A and the profile's B and C,
    // the type "added" gives A, B, C and another type gives only A. The override's rules go first
    // because the core takes the first rule that matches.
    if (inputs.overrideData.enable && !inputs.scriptCurrent) {
        ordered_json changed = ordered_json::array();
        for (const QString &text : inputs.overrideData.ruleTexts())
            changed.push_back(toStd(text));
        if (inputs.overrideData.rule.type == OverrideRuleType::added)
            for (auto &rule : rules)
                changed.push_back(std::move(rule));
        rules = std::move(changed);
    }
    document["rule"] = std::move(rules);
    return document;
}

// Reads "rule", so it needs a document that patchConfigDocument has already been through. "match,
// Proxy" gives "Proxy". The first such rule with a comma decides: "MATCH," gives none without
// looking further, while a bare "MATCH" is passed over.
std::optional<QString> matchRuleTarget(const ordered_json &document) {
    const auto rules = document.find("rule");
    if (rules == document.end() || !rules->is_array())
        return std::nullopt;
    for (const ordered_json &rule : *rules) {
        if (!rule.is_string())
            continue;
        const QStringList parts = QString::fromStdString(rule.get<std::string>()).split(u',');
        const QString type = parts.value(0).trimmed().toUpper();
        if ((type == QLatin1String("MATCH") || type == QLatin1String("FINAL")) && parts.size() >= 2) {
            const QString target = parts[1].trimmed();
            return target.isEmpty() ? std::nullopt : std::optional<QString>(target);
        }
    }
    return std::nullopt;
}

ConfigGenerator::ConfigGenerator(Options options) : options_(std::move(options)) {}

QCoro::Task<GeneratedConfig> ConfigGenerator::patchRawConfig(Config config, ClashConfig patch) {
    const std::optional<Profile> profile = config.currentProfile();
    // Without a profile there is nothing to run: the core is set up with an
    // empty document and opens no port until a subscription is imported.
    if (!profile)
        co_return GeneratedConfig{ordered_json::object(), std::nullopt};
    if (!options_.store)
        throw ProfileError(QStringLiteral("no profile store"));
    // The store, paths and clock are process-wide objects; everything this
    // frame uses after a wait is held by value.
    ProfileStore *store = options_.store;
    const AppPath *paths = options_.paths ? options_.paths : &store->paths();
    Clock *clock = options_.clock ? options_.clock : &store->clock();
    const Clock::Duration limit = options_.scriptLimit;
    const auto notifyUser = options_.notifyUser;
    const auto console = options_.console;
    const auto secretSource = options_.controllerSecret;

    ordered_json document = co_await store->getProfileConfig(profile->id);
    const std::optional<Script> script = config.scriptProps.currentScript();
    ScriptOutcome outcome = co_await evaluateOverrideScript(std::move(document), script, clock, limit);

    GeneratedConfig result;
    ConfigPatchInputs inputs;
    // The generation goes on after an interrupted script; the notice travels in the result as well
    // as to the console or log and to the user.
    if (outcome.interrupted) {
        result.notice = overrideScriptInterruptedText(limit);
        const QString line = QStringLiteral("[Profile] ⚠️ ") + *result.notice;
        if (console)
            console(line);
        else
            debugLine(line, LogLevel::warning);
        if (notifyUser)
            notifyUser(*result.notice);
    }
    inputs.patch = std::move(patch);
    inputs.routeMode = config.networkProps.routeMode;
    inputs.overrideDns = config.overrideDns;
    inputs.profileId = profile->id;
    inputs.overrideData = profile->overrideData;
    // A stopped script changed nothing: the profile is generated as without one.
    inputs.scriptCurrent = script.has_value() && !outcome.interrupted;
    inputs.providerPath = [paths](const QString &id, const QString &kind, const QString &url) {
        return paths->providerPath(id, kind, url);
    };
    // The secret is fetched only for an open controller, as a closed one is written without it.
    if (inputs.patch.externalController == ExternalControllerStatus::open) {
        inputs.controllerSecret = co_await secretSource();
    }
    result.document = patchConfigDocument(std::move(outcome.config), inputs);
    co_return result;
}

QCoro::Task<GeneratedConfig> ConfigGenerator::genConfigFile(Config config, ClashConfig patch) {
    // The path and clock are read from the options before the wait, so the generator's members are
    // not needed after it. Explicit paths come first, then the store's, then the process-wide
    // ones.
    const AppPath *paths =
        options_.paths ? options_.paths : (options_.store ? &options_.store->paths() : &AppPath::instance());
    const QString target = paths->configFilePath();
    Clock *clock = options_.clock;
    GeneratedConfig generated = co_await patchRawConfig(std::move(config), std::move(patch));
    // The document is passed as a copy because the caller still gets it in the result. Without a
    // current profile an empty object is written.
    co_await writeConfigFile(target, generated.document, clock);
    co_return generated;
}

QCoro::Task<> ConfigGenerator::writeConfigFile(QString path, ordered_json document, Clock *clock) {
    // The closure shares the document through a pointer, so copying the closure for the worker
    // does not copy the whole configuration.
    auto write = [path, document = std::make_shared<const ordered_json>(std::move(document))] {
        // With the replace handler, bytes that are not valid UTF-8 become replacement characters;
        // the default handler would throw and no file would be written.
        const std::string text = document->dump(-1, ' ', false, ordered_json::error_handler_t::replace);
        // Node passwords are in it.
        if (const QString failure =
                writePrivateFile(path, QByteArrayView(text.data(), qsizetype(text.size())));
            !failure.isEmpty())
            throw ProfileError(QStringLiteral("cannot write %1: %2").arg(path, failure));
        return true;
    };
    co_await runWorkerTask(QStringLiteral("genConfigFile"), std::move(write), clock);
}

} // namespace kerravo
