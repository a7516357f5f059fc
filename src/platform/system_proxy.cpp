/*
 * Turns proxy states into start and stop calls on the SystemProxy backend, never two at once.
 * onProxyState drops a repeated state, updateProxy and stop build a request, and submit runs it or
 * leaves it in pending_ for the call already running.
 */
#include "platform/system_proxy.h"

namespace kerravo {

SystemProxyManager::SystemProxyManager(SystemProxy &proxy, Clock *clock) : proxy_(proxy), clock_(clock) {}

SystemProxyManager::~SystemProxyManager() {
    lifetime_.end();
}

void SystemProxyManager::onProxyState(const ProxyState &state) {
    if (last_ && *last_ == state)
        return;
    [](SystemProxyManager *self, ProxyState next) -> QCoro::Task<> {
        co_await self->updateProxy(next);
    }(this, state);
}

QCoro::Task<> SystemProxyManager::updateProxy(ProxyState state) {
    last_ = state;
    Request request;
    request.on = state.isStart && state.systemProxy;
    request.port = static_cast<int>(state.port);
    request.bypass = state.bassDomain;
    co_await submit(std::move(request));
}

QCoro::Task<> SystemProxyManager::stop() {
    Request off;
    co_await submit(std::move(off));
}

QCoro::Task<> SystemProxyManager::submit(Request request) {
    // While A runs, B and then C may come: C replaces B, the running loop applies C next, and both
    // callers wait on the same idle_.
    pending_ = std::move(request);
    if (running_) {
        auto idle = idle_;
        co_await idle->wait(clock());
        co_return;
    }
    running_ = true;
    idle_ = std::make_shared<Completion<bool>>();
    // A local share keeps the completion valid for finish(false) after the manager is gone.
    auto idle = idle_;
    const LifetimeToken alive = lifetime_.token();
    while (pending_) {
        const Request next = *pending_;
        pending_.reset();
        if (next.on) {
            const bool ok = co_await proxy_.startProxy(next.port, next.bypass);
            Q_UNUSED(ok);
        } else {
            const bool ok = co_await proxy_.stopProxy();
            Q_UNUSED(ok);
        }
        if (!alive) {
            idle->finish(false);
            co_return;
        }
    }
    running_ = false;
    idle->finish(true);
}

} // namespace kerravo
