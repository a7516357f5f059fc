#pragma once

#include "core/completion.h"
#include "models/view_states.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace kerravo {

// The desktop's system proxy. startProxy remembers what was set before it, so
// stopProxy puts that back instead of clearing the user's own settings.
class SystemProxy {
public:
    virtual ~SystemProxy() = default;
    // Points the system proxy at the local mixed port; `bypassDomain` lists the
    // hosts that go direct. True when every setting took.
    virtual QCoro::Task<bool> startProxy(int port, QStringList bypassDomain) = 0;
    // Puts back what startProxy replaced, where the settings still point at our
    // port. Nothing to do (never started) counts as success.
    virtual QCoro::Task<bool> stopProxy() = 0;
    // At start-up, before anything else: a setting that an earlier run left
    // pointing at its port (it was killed while the proxy was on) is put back.
    virtual QCoro::Task<bool> clearStale() = 0;
};

// Keeps the system proxy in step with the proxy state: on while the core runs
// with the system proxy switched on, off otherwise. Calls reach the backend one
// at a time and in order; while one runs, only the latest request waits.
class SystemProxyManager {
public:
    explicit SystemProxyManager(SystemProxy &proxy, Clock *clock = nullptr);
    ~SystemProxyManager();

    // Every notification of the proxy state: the first always applies, one
    // equal to the previous does nothing. Not waited for.
    void onProxyState(const ProxyState &state);
    // Applies a state and completes when it (or a later one) has been applied.
    QCoro::Task<> updateProxy(ProxyState state);
    // The exit's step: the system proxy off, waited for.
    QCoro::Task<> stop();

    std::optional<ProxyState> lastState() const { return last_; }

private:
    struct Request {
        bool on = false;
        int port = 0;
        QStringList bypass;
    };
    QCoro::Task<> submit(Request request);
    Clock &clock() const { return clock_ ? *clock_ : Clock::instance(); }

    SystemProxy &proxy_;
    Clock *clock_;
    std::optional<ProxyState> last_;
    std::optional<Request> pending_;
    bool running_ = false;
    std::shared_ptr<Completion<bool>> idle_;
    Lifetime lifetime_;
};

} // namespace kerravo
