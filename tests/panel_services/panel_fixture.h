#pragma once

// A KerravoPanel of one dialect with the demo account signed in, and the
// session the services send with. Time runs on a manual clock, so cache ages
// move only when a test says so.

#include "services/auth/auth_service.h"
#include "services/panel/panel_values.h"

#include "runtime/event_bus.h"
#include "state/preferences_store.h"
#include "support/manual_clock.h"
#include "support/memory_secret_store.h"
#include "support/panel_answer.h"
#include "support/panel_process.h"
#include "support/run_task.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace kerravo::test {

inline json demoState() {
    QFile file(kerravo::test::sourceDir() + QStringLiteral("/peers/panel/demo-state.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return json::parse(file.readAll().toStdString());
}

// The demo state with canned answers for (method, path) pairs.
inline json stateWithOverrides(json overrides) {
    json state = demoState();
    state["overrides"] = std::move(overrides);
    return state;
}

inline json override(const char *method, const char *path, int status, json body) {
    return json{{"method", method}, {"path", path}, {"status", status}, {"body", std::move(body)}};
}

// Collects the log lines written while it lives.
class LogCapture {
public:
    LogCapture() {
        current() = this;
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            if (current())
                current()->lines << text;
        });
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    bool contains(const QString &part) const {
        for (const QString &line : lines)
            if (line.contains(part))
                return true;
        return false;
    }
    QString all() const { return lines.join(QLatin1Char('\n')); }
    QStringList lines;

private:
    static LogCapture *&current() {
        static LogCapture *capture = nullptr;
        return capture;
    }
    QtMessageHandler previous_ = nullptr;
};

// Runs `task` to its end, moving `clock` on by `step` every 50 ms of real
// time, so that waits on the manual clock pass without sleeping (and local
// requests, far quicker, stay within their limits).
template <typename T>
auto runAdvancing(QCoro::Task<T> task, ManualClock &clock, Clock::Duration step = Clock::Duration(200),
                  int limitMs = 30000) {
    using Result = std::conditional_t<std::is_void_v<T>, bool, T>;
    auto run = std::make_shared<detail::TaskRun<Result>>();
    detail::driveTask<T, Result>(std::move(task), run);
    QDeadlineTimer deadline(limitMs);
    QDeadlineTimer nextStep(50);
    EventWait wait;
    while (!run->done && !deadline.hasExpired()) {
        wait.next();
        if (!run->done && nextStep.hasExpired()) {
            clock.advance(step);
            nextStep.setRemainingTime(50);
        }
    }
    if (!run->done)
        ADD_FAILURE() << "the task did not finish within " << limitMs << " ms";
    return run->done ? std::move(run->result) : std::optional<Result>();
}

struct PanelSession {
    QString dialect;
    PanelProcess panel;
    QTemporaryDir dir;
    ManualClock clock;
    MemorySecretStore secrets;
    std::unique_ptr<PreferencesStore> prefs;
    PanelConfigService config{nullptr};
    EventBus bus;
    std::unique_ptr<AuthService> auth;

    // Starts the panel with `state` and signs the demo account in.
    bool start(const QString &which, const json &state, bool signIn = true) {
        dialect = which;
        prefs = std::move(
            PreferencesStore::open(dir.filePath(QStringLiteral("prefs.json")), QStringLiteral("k.")).store);
        config.savePanelType(panelTypeOf(dialect));
        if (!panel.start(dialect, QByteArray::fromStdString(state.dump())))
            return false;
        AuthService::Options o;
        o.secrets.read = [this](QString key) { return secrets.readSecret(key); };
        o.secrets.write = [this](QString key, QString value) { return secrets.writeSecret(key, value); };
        o.secrets.remove = [this](QString key) { return secrets.removeSecret(key); };
        o.preferences = prefs.get();
        o.address = PanelAddressSource::fixed(panel.baseUrl());
        o.urlList = [](QString) -> QCoro::Task<QStringList> { co_return QStringList(); };
        o.forceSwitchBaseUrl = [](QString) {};
        o.panelConfig = &config;
        o.bus = &bus;
        o.clock = &clock;
        auth = std::make_unique<AuthService>(std::move(o));
        if (!signIn)
            return true;
        const auto result = runTask(
            auth->loginWithFallback(QStringLiteral("demo@kerravo.test"), QStringLiteral("demo12345")));
        return result && result->success;
    }

    // What the services are built over: this panel, this dialect, the
    // session's token, the manual clock.
    PanelServiceEnv env() {
        PanelServiceEnv e;
        e.address = PanelAddressSource::fixed(panel.baseUrl());
        e.panelConfig = &config;
        e.clock = &clock;
        e.token = PanelServiceEnv::tokenOf(auth.get());
        e.preferences = prefs.get();
        return e;
    }
};

class DialectTest : public ::testing::TestWithParam<const char *> {
protected:
    QString dialect() const { return QString::fromLatin1(GetParam()); }
};

} // namespace kerravo::test
