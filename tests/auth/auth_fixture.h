#pragma once

// What the authentication suites share: one service against a real panel,
// its secrets in memory and its preferences in a temporary file.

#include "services/auth/auth_service.h"

#include "runtime/event_bus.h"
#include "state/preferences_store.h"
#include "support/memory_secret_store.h"
#include "support/panel_process.h"
#include "support/run_task.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

#ifndef KERRAVO_AUTH_FIXTURE_NO_PRINTTO
inline void PrintTo(const QString &text, std::ostream *os) {
    *os << '"' << text.toStdString() << '"';
}
#endif

namespace kerravo::test {

inline json demoState() {
    QFile file(kerravo::test::sourceDir() + QStringLiteral("/peers/panel/demo-state.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return json::parse(file.readAll().toStdString());
}

inline HttpResponse answer(int status, json data) {
    HttpResponse r;
    r.status = status;
    r.data = std::move(data);
    return r;
}

// One service over a memory secret store, a preferences file and its own bus,
// pointed at `first` with `alternatives` as the address list.
struct Fixture {
    QTemporaryDir dir;
    MemorySecretStore secrets;
    std::unique_ptr<PreferencesStore> prefs;
    PanelConfigService config{nullptr};
    EventBus bus;
    QStringList switchedTo;
    std::unique_ptr<AuthService> auth;
    std::vector<bool> loginEvents;
    int tokenInvalid = 0;
    int tokenRefreshed = 0;
    // What the user-info cache holds (the application's reads it before asking the panel).
    std::optional<json> cachedUser;
    Subscription s1, s2, s3;

    // `address` (when set) names the panel instead of `first`.
    Fixture(const QString &dialect, QString first, QStringList alternatives = {}, Clock *clock = nullptr,
            PanelAddressSource address = {}) {
        prefs = std::move(
            PreferencesStore::open(dir.filePath(QStringLiteral("prefs.json")), QStringLiteral("k.")).store);
        config.savePanelType(panelTypeOf(dialect));
        AuthService::Options o;
        o.secrets.read = [this](QString key) { return secrets.readSecret(key); };
        o.secrets.write = [this](QString key, QString value) { return secrets.writeSecret(key, value); };
        o.secrets.remove = [this](QString key) { return secrets.removeSecret(key); };
        o.preferences = prefs.get();
        o.address = address.getBaseUrl ? std::move(address) : PanelAddressSource::fixed(first);
        o.urlList = [alternatives](QString) -> QCoro::Task<QStringList> { co_return alternatives; };
        o.forceSwitchBaseUrl = [this](QString url) { switchedTo << url; };
        o.panelConfig = &config;
        o.cachedUserInfo = [this] { return cachedUser; };
        o.bus = &bus;
        o.clock = clock;
        auth = std::make_unique<AuthService>(std::move(o));
        s1 = bus.loginStateStream().listen([this](bool v) { loginEvents.push_back(v); });
        s2 = bus.tokenInvalidStream().listen([this] { ++tokenInvalid; });
        s3 = bus.tokenRefreshedStream().listen([this] { ++tokenRefreshed; });
    }

    QByteArray prefsFile() const {
        QFile f(prefs->path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

class AuthDialect : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        dialect = QString::fromLatin1(GetParam());
        ASSERT_TRUE(panel.start(dialect, QByteArray::fromStdString(demoState().dump())));
    }
    QString dialect;
    PanelProcess panel;
};

inline const QString demoEmail = QStringLiteral("demo@kerravo.test");
inline const QString demoPassword = QStringLiteral("demo12345");

} // namespace kerravo::test
