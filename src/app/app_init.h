#pragma once

// The window run's one-time steps: the application initialiser (loggers, the
// network worker, the optimisation managers) and "[APP_INIT]" (stale panel
// caches, the panel address, its dialect and its client configuration).

#include "services/panel/dynamic_base_url_service.h"
#include "state/global_state.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

namespace kerravo {

class PanelConfigService;
class PreferencesStore;

// The version with its build: the text the stored "app_version" is compared with.
inline const QString appVersionText = appVersion + QStringLiteral("+") + appBuildNumber;

// Runs once per process, whether it succeeds or not; never fails.
class AppInitializer {
public:
    static AppInitializer &instance();
    QCoro::Task<> initialize();
    bool isInitialized() const { return initialized_; }

private:
    bool initialized_ = false;
};

// An address that belongs to a panel host no longer in use.
bool isOldPanelAddress(const QString &address);

// Removes the panel caches a new version or an old panel host made stale;
// the login stays. `store` nullptr: the application's preferences. Never fails.
using ConsoleLine = std::function<void(const QString &)>;
QCoro::Task<> clearStaleCaches(PreferencesStore *store, ConsoleLine console);

// What "[APP_INIT]" runs on; `application()` gives the real services.
struct AppInitServices {
    PreferencesStore *store = nullptr;
    std::function<QCoro::Task<>()> initializeBaseUrls;
    std::function<QCoro::Task<DynamicBaseUrlService::BaseUrl>()> getBaseUrl;
    PanelConfigService *panelConfig = nullptr;
    std::function<QCoro::Task<>(QString baseUrl)> refreshAppConfig;
    ConsoleLine console; // empty: standard output

    static AppInitServices application();
};

// "[APP_INIT]": once; a second run only says so. Never fails.
class AppInit {
public:
    explicit AppInit(AppInitServices services);
    QCoro::Task<> run();
    bool isDone() const { return done_; }

    // The application's run, bounded by its caller.
    static AppInit &application();

private:
    void say(const QString &line) const;
    QCoro::Task<> steps();

    AppInitServices s_;
    bool done_ = false;
};

} // namespace kerravo
