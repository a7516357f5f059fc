#pragma once

#include "tun_stack.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace kerravo::corepeer {

class TunDevice;

// The core's TUN mode ("tun" of the configuration): the device, the stack
// behind it and, with "auto-route", the routing that sends the machine's
// traffic into it while the core's own sockets are marked to go past it.
class TunMode {
public:
    struct Handlers {
        TunStack::FlowHandler onFlow;
        TunStack::DnsHandler onDns;
        LogSink log;
        TunStack::UdpHandler onUdp;
    };
    explicit TunMode(Handlers handlers);
    ~TunMode();

    // Brings the device to what `tun` asks for (off when "enable" is not
    // true), carrying IPv6 when `ipv6`; the same settings again change nothing.
    void apply(const nlohmann::json &tun, bool ipv6 = false);
    // The device, its routes and the mark go.
    void stop();
    bool running() const { return stack_ != nullptr; }
    // Counts the devices brought up: a new one since a look means the one
    // then running (and what it carried) is gone.
    quint64 runs() const { return runs_; }
    const TunStack *stack() const { return stack_.get(); }

private:
    QString start(const nlohmann::json &tun);

    Handlers handlers_;
    nlohmann::json applied_;
    std::unique_ptr<TunDevice> device_;
    std::unique_ptr<TunStack> stack_;
    bool routed_ = false;
    int guard_ = -1;
    quint64 runs_ = 0;
};

} // namespace kerravo::corepeer
