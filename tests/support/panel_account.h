#pragma once

// The demo account on the local panel (see panel_process.h), as the start-up
// wires it: the authentication service over a memory secret store and a
// preferences file, the notifier, the user record and the account session.
// The end-to-end tests of the pages that need a signed-in user build on it.

#include "support/panel_process.h"
#include "support/run_task.h"

#include "models/json.h"
#include "runtime/event_bus.h"
#include "services/auth/auth_notifier.h"
#include "services/auth/auth_service.h"
#include "services/panel/panel_dialect.h"
#include "services/panel/traffic_stats_cache_service.h"
#include "services/panel/user_info_service.h"
#include "state/preferences_store.h"
#include "support/memory_secret_store.h"
#include "ui/pages/account/account_session.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace kerravo::test {

inline const QString demoEmail = QStringLiteral("demo@kerravo.test");
inline const QString demoPassword = QStringLiteral("demo12345");

// The demo panel's state, with the top-level entries of `extra` replacing its own.
inline QByteArray demoPanelState(const json &extra = json::object()) {
    QFile file(kerravo::test::sourceDir() + QStringLiteral("/peers/panel/demo-state.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    json state = json::parse(file.readAll().toStdString());
    for (auto it = extra.begin(); it != extra.end(); ++it)
        state[it.key()] = it.value();
    return QByteArray::fromStdString(state.dump());
}

struct PanelAccount {
    QTemporaryDir dir;
    MemorySecretStore secrets;
    std::unique_ptr<PreferencesStore> prefs;
    PanelConfigService config{nullptr};
    EventBus bus;
    std::unique_ptr<AuthService> auth;
    std::unique_ptr<AuthNotifier> notifier;
    std::unique_ptr<TrafficStatsCacheService> traffic;
    std::unique_ptr<UserInfoService> userInfo;
    std::unique_ptr<AccountSession> session;

    // `app`: the holder's application (imports into a core) on `clock`;
    // without it the notifier runs none.
    PanelAccount(const QString &dialect, const QString &baseUrl,
                 std::optional<AuthAppHooks> app = std::nullopt, Clock *clock = nullptr) {
        prefs = std::move(
            PreferencesStore::open(dir.filePath(QStringLiteral("prefs.json")), QStringLiteral("k.")).store);
        config.savePanelType(panelTypeOf(dialect));
        AuthService::Options o;
        o.secrets.read = [this](QString key) { return secrets.readSecret(key); };
        o.secrets.write = [this](QString key, QString value) { return secrets.writeSecret(key, value); };
        o.secrets.remove = [this](QString key) { return secrets.removeSecret(key); };
        o.preferences = prefs.get();
        o.address = PanelAddressSource::fixed(baseUrl);
        o.urlList = [](QString) -> QCoro::Task<QStringList> { co_return QStringList{}; };
        o.panelConfig = &config;
        o.bus = &bus;
        auth = std::make_unique<AuthService>(std::move(o));
        AuthNotifierOptions n{.isOffline = [] { return false; }};
        n.auth = auth.get();
        n.bus = &bus;
        n.initializeOnCreation = false;
        if (app) {
            n.app = *app;
            n.clock = clock;
        }
        notifier = std::make_unique<AuthNotifier>(std::move(n));
        traffic = std::make_unique<TrafficStatsCacheService>(prefs.get());
        UserInfoService::Options u;
        u.auth = auth.get();
        u.cache = traffic.get();
        userInfo = std::make_unique<UserInfoService>(std::move(u));
        session = std::make_unique<AccountSession>(holderAccountBackend(*notifier, *auth, *userInfo));
    }
    PanelAccount(const PanelAccount &) = delete;
    PanelAccount &operator=(const PanelAccount &) = delete;

    // Signs in as the demo account through the session.
    bool signIn() {
        const OperationResult result =
            runTask(session->login(demoEmail, demoPassword)).value_or(OperationResult{});
        return result.success && session->state().isLoggedIn;
    }
    // The balance in the user record, in cents; -1 without one.
    qint64 balance() const { return session->state().userInfo.value("balance", qint64(-1)); }
};

} // namespace kerravo::test
