#pragma once

// The document the core is set up from: the profile's configuration, changed
// by the override script, with the user's core settings laid over it.

#include "models/clash_config.h"
#include "models/config.h"
#include "runtime/clock.h"
#include "runtime/required.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace kerravo {

class AppPath;
class ProfileStore;

// What the settings pass lays over a profile's configuration.
struct ConfigPatchInputs {
    ClashConfig patch; // the TUN switch already decided by the caller
    RouteMode routeMode = RouteMode::config;
    bool overrideDns = false;
    QString profileId;
    OverrideData overrideData;
    // A script is current: the profile's rule override is not applied.
    bool scriptCurrent = false;
    // Local file of a remote provider (profile id, "proxies" or "rules", url);
    // nothing when no path can be formed.
    std::function<std::optional<QString>(const QString &, const QString &, const QString &)> providerPath;
    // The external controller's secret, written while the controller is open.
    QString controllerSecret;
};

// Lays the settings over `document` (the profile's configuration with its
// rules under "rules") and gives the finished document, rules under "rule".
// Throws ProfileError, never giving a half-patched document.
ordered_json patchConfigDocument(ordered_json document, const ConfigPatchInputs &inputs);

// The target of a finished document's MATCH (or FINAL) rule, the one that
// takes what no rule before it did; none without one.
std::optional<QString> matchRuleTarget(const ordered_json &document);

// A hosts or nameserver-policy value: the list of its parts when cutting at
// runs of ",", " " and ";" leaves more than one, else the text as given.
ordered_json splitHostValue(const QString &value);

struct GeneratedConfig {
    ordered_json document;
    // Told to the user: the override script was stopped and its changes left out.
    std::optional<QString> notice;
};

struct ConfigGeneratorOptions {
    ProfileStore *store = nullptr;
    const AppPath *paths = nullptr;
    Clock *clock = nullptr;
    Clock::Duration scriptLimit{5000};
    // Tells the user something (the shell's message overlay); may be empty.
    std::function<void(const QString &)> notifyUser;
    std::function<void(const QString &)> console;
    // The external controller's secret (the application's: this install's
    // own, kept in the secret store, `controllerSecret()`).
    Required<QCoro::Task<QString>()> controllerSecret;
};

class ConfigGenerator {
public:
    using Options = ConfigGeneratorOptions;
    explicit ConfigGenerator(Options options);

    // The document for the configuration's current profile (empty without
    // one). Fails with the failed step's error: an unreadable profile, no
    // answer from the core, a failing script, a path that cannot be formed.
    QCoro::Task<GeneratedConfig> patchRawConfig(Config config, ClashConfig patch);
    // Generates the document and writes it as compact JSON to config.json in
    // the home folder on a worker. On any failure nothing is written and the
    // previous file stays.
    QCoro::Task<GeneratedConfig> genConfigFile(Config config, ClashConfig patch);

    // Replaces the file at `path` with the compact JSON of `document`, whole
    // or not at all.
    static QCoro::Task<> writeConfigFile(QString path, ordered_json document, Clock *clock = nullptr);

private:
    Options options_;
};

} // namespace kerravo
