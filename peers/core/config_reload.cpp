#include "core_peer.h"

#include "config_check.h"
#include "dataplane/data_plane.h"

#include <QDir>
#include <QFile>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

// The external controller's own settings: a document loaded from outside
// (a dashboard's payload, a file of the home) neither moves it nor changes
// its secret or the origins it lets in.
constexpr const char *controllerKeys[] = {"external-controller", "secret", "external-controller-cors"};
} // namespace

QString CorePeer::reloadConfig(std::optional<json> document) {
    if (homeDir_.isEmpty())
        return QStringLiteral("the core is not initialised");
    json config;
    if (document) {
        config = std::move(*document);
    } else {
        QFile file(QDir(homeDir_).filePath(QStringLiteral("config.json")));
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("open %1: %2").arg(file.fileName(), file.errorString());
        config = json::parse(file.readAll().toStdString(), nullptr, false);
    }
    if (config.is_discarded() || !config.is_object())
        return QStringLiteral("the configuration must be a mapping");
    if (!config.contains("rules") && config.contains("rule"))
        config["rules"] = config["rule"];
    config.erase("rule");
    for (const char *key : controllerKeys) {
        if (config_.contains(key))
            config[key] = config_[key];
        else
            config.erase(key);
    }
    if (const QString error = checkConfig(nlohmann::ordered_json::parse(config.dump())); !error.isEmpty())
        return error;
    proxies_ = NodeTable::make(config.value("proxies", json::array()));
    config.erase("proxies");
    config_ = std::move(config);
    // Choices and delays of the names that remain are kept by the registry.
    applyConfig();
    log(LogLevel::info, QStringLiteral("configuration reloaded"));
    return {};
}

} // namespace kerravo::corepeer
