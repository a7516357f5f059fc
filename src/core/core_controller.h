#pragma once

#include "core/core_params.h"
#include "core/core_service.h"
#include "models/core_log.h"
#include "models/delay.h"
#include "models/external_provider.h"
#include "models/group.h"
#include "models/tracker_info.h"
#include "models/traffic.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace kerravo {

struct CoreControllerOptions {
    CoreService *service = nullptr; // null: CoreService::instance()
    // The core's home folder (empty: "data" beside the executable).
    std::function<QString()> homeDir;
    // A profile's document file by id (empty: "<home>/profiles/<id>.yaml").
    std::function<QString(const QString &id)> profilePath;
    // Folder of the bundled geo data (empty: "assets/data" beside the
    // executable, then "../share/kerravo/assets/data" from there, then the
    // ":/assets/data" resources).
    QString assetsDir;
    // A geo data file with no bundled asset is left out with a console line
    // instead of failing init (the build ships no geosite list: the core
    // downloads one from "geox-url" when its rules need it).
    bool skipMissingGeoAssets = false;
    // Console lines (empty: standard output).
    std::function<void(const QString &)> console;
    Clock *clock = nullptr;
};

// Everything the rest of the system asks of the core: one operation per
// action, each giving its value for "no answer" when the core does not answer.
class CoreController {
public:
    using Options = CoreControllerOptions;

    static constexpr Clock::Duration delayCallLimit{6000};
    static constexpr int delayTestTimeoutMs = 5000;
    static inline const char *geoFiles[] = {"GEOIP.metadb", "GEOIP.dat", "GEOSITE.dat", "ASN.mmdb"};

    static CoreController &instance();
    static void setInstance(CoreController *controller);
    explicit CoreController(Options options = {});

    CoreService &service() const { return options_.service ? *options_.service : CoreService::instance(); }
    QString homeDir() const;

    QCoro::Task<QString> preload();
    QCoro::Task<bool> destroy();
    QCoro::Task<bool> closeServerSocket();

    // Copies the geo data files, then sends the init parameters.
    QCoro::Task<bool> init(int version);
    // Copies each missing geo data file into the home folder; throws on failure.
    void initGeo();
    QCoro::Task<bool> getIsInit();
    QCoro::Task<> forceGc();
    // The core checks the document's text: its error text, empty when valid.
    // A document too long for one line of the link is not sent; the answer
    // says so.
    QCoro::Task<QString> validateConfig(QString document);
    // The same, nothing when no answer came within `limit`.
    QCoro::Task<std::optional<QString>> validateConfigWithin(QString document, Clock::Duration limit);
    QCoro::Task<QString> updateConfig(UpdateParams params);
    // Sends the set-up parameters; the caller has written config.json first.
    QCoro::Task<QString> setupConfig(SetupParams params);
    // The parsed document; an error answer throws its message text.
    // An id that is not a plain decimal id is refused.
    QCoro::Task<ordered_json> getConfig(QString profileId);
    // The parsed document at `path`; nothing without an answer; an error
    // answer throws its message text.
    QCoro::Task<std::optional<ordered_json>> getConfigAt(QString path);
    // The raw getProxies report (an empty object without an answer).
    QCoro::Task<json> getProxies();
    // The groups of the report, turned into records by `parse` (the groups
    // reader with its sorting inputs) on a worker.
    using GroupsParser = std::function<QList<Group>(const json &report)>;
    QCoro::Task<QList<Group>> getGroups(GroupsParser parse);
    QCoro::Task<QString> changeProxy(ChangeProxyParams params);
    // Zeros without an answer.
    QCoro::Task<Traffic> getTraffic(bool onlyProxy);
    QCoro::Task<Traffic> getTotalTraffic(bool onlyProxy);
    void resetTraffic();
    // Value -1 without a readable answer.
    QCoro::Task<Delay> asyncTestDelay(QString testUrl, QString proxyName);
    // The core's connections, or none when the answer is not a JSON object
    // (no answer, the empty text of a link that is down, another document),
    // so a caller can tell "no connections" from "nothing known". An object
    // without "connections" is an empty list.
    QCoro::Task<std::optional<QList<TrackerInfo>>> fetchConnections();
    void closeConnections();
    void closeConnection(QString id);
    // Decoded on a worker.
    QCoro::Task<QList<ExternalProvider>> getExternalProviders();
    QCoro::Task<std::optional<ExternalProvider>> getExternalProvider(QString name);
    QCoro::Task<QString> updateGeoData(UpdateGeoDataParams params);
    QCoro::Task<QString> updateExternalProvider(QString name);
    QCoro::Task<QString> sideLoadExternalProvider(QString name, QString data);
    void startLog();
    void stopLog();
    QCoro::Task<bool> startListener();
    QCoro::Task<bool> stopListener();
    QCoro::Task<qint64> getMemory();
    QCoro::Task<QString> deleteFile(QString path);

private:
    QCoro::Task<std::optional<ActionResult>> invoke(ActionMethod method, json data = nullptr,
                                                    std::optional<Clock::Duration> limit = std::nullopt);
    QCoro::Task<QString> invokeText(ActionMethod method, json data = nullptr);
    QCoro::Task<bool> invokeBool(ActionMethod method, json data = nullptr);
    QCoro::Task<Traffic> traffic(ActionMethod method, bool onlyProxy);
    void print(const QString &text) const;

    Options options_;
};

} // namespace kerravo
