#include "tun_mode.h"

#include "core/helper_protocol.h"
#include "json_fields.h"
#include "tun_device.h"
#include "tun_routes.h"

#include <net/if.h>
#include <thread>

namespace kerravo::corepeer {

using json = nlohmann::json;

TunMode::TunMode(Handlers handlers) : handlers_(std::move(handlers)) {}

TunMode::~TunMode() {
    stop();
}

void TunMode::apply(const json &tun, bool ipv6) {
    json wanted = tun.is_object() && jsonBool(tun, "enable") ? tun : json();
    if (!wanted.is_null())
        wanted["ipv6"] = ipv6;
    if (wanted == applied_)
        return;
    stop();
    applied_ = wanted;
    if (wanted.is_null())
        return;
    if (const QString error = start(wanted); !error.isEmpty()) {
        stop();
        applied_ = wanted; // said once; the same settings are not tried again
        handlers_.log(LogLevel::error, QStringLiteral("tun: not started: %1").arg(error));
    }
}

QString TunMode::start(const json &tun) {
    QString name = jsonText(tun, "device");
    if (name.isEmpty())
        name = QStringLiteral("Kerravo");
    int mtu = tun.value("mtu", json()).is_number_integer() ? tun["mtu"].get<int>() : 1500;
    mtu = std::clamp(mtu, 576, 9000);
    TunStack::Options options;
    options.mtu = mtu;
    QStringList hijack = jsonTexts(tun, "dns-hijack");
    for (const QString &entry : hijack) {
        TunStack::Hijack h;
        if (TunStack::parseHijack(entry, h))
            options.dnsHijack.push_back(h);
        else
            handlers_.log(LogLevel::warning,
                          QStringLiteral("tun: dns-hijack \"%1\" names no address and port").arg(entry));
    }
    // "system": the system's own TCP takes the streams; "mixed": it does for
    // TCP, the user-space stack for the rest; "gvisor" (and no setting): the
    // user-space stack takes everything.
    const QString stack = jsonText(tun, "stack").toLower();
    if (!stack.isEmpty() && stack != QLatin1String("system") && stack != QLatin1String("mixed") &&
        stack != QLatin1String("gvisor"))
        handlers_.log(LogLevel::warning,
                      QStringLiteral("tun: stack \"%1\" is not known; the user-space stack runs").arg(stack));
    options.systemTcp = stack == QLatin1String("system") || stack == QLatin1String("mixed");
    // The system hands over and takes back whole 64 KiB segments.
    options.offload = true;

    QString error;
    // The streams spread over a queue a processor: with the system's TCP a
    // reader each, up to eight (the kernel does the streams' work); with the
    // user-space stack a stack each, as many as can be had (see
    // lwip_stacks.cpp), since its threads do that work themselves.
    // KERRAVO_TUN_QUEUES stands for the processor count where it is set
    // (tests give a machine of few processors the queues of a large one).
    bool forced = false;
    const int wanted = qEnvironmentVariableIntValue(helperprotocol::tunQueuesVariable, &forced);
    const int processors = forced && wanted > 0 ? wanted : int(std::thread::hardware_concurrency());
    const int queues =
        options.systemTcp ? std::clamp(processors, 1, 8) : TunStack::userSpaceStacks(processors);
    ++runs_;
    device_ = TunDevice::open(name, mtu, options.offload, error, queues);
    if (!device_)
        return error;
    options.moreQueues = device_->moreQueues();
    options.deviceIndex = static_cast<int>(if_nametoindex(name.toLatin1().constData()));
    options.ipv6 = jsonBool(tun, "ipv6") && device_->hasIpv6();
    stack_ =
        std::make_unique<TunStack>(device_->fd(), options, handlers_.onFlow, handlers_.onDns, handlers_.log);
    stack_->setUdpHandler(handlers_.onUdp);
    if (QString failed = stack_->start(); !failed.isEmpty())
        return failed;
    const bool autoRoute = jsonBool(tun, "auto-route");
    if (autoRoute) {
        // Marked before the rule exists, so no socket of the core is caught by it.
        tunroutes::ownSocketMark().store(tunroutes::socketMark);
        // Whatever ends this process, the routing goes with it.
        guard_ = tunroutes::startGuard();
        if (QString failed = tunroutes::install(name, jsonTexts(tun, "route-address"), device_->hasIpv6());
            !failed.isEmpty())
            return failed;
        routed_ = true;
    }
    if (!options.systemTcp && queues > 1)
        handlers_.log(
            LogLevel::info,
            QStringLiteral("tun: the user-space stack's streams spread over %1 stacks").arg(queues));
    handlers_.log(LogLevel::info,
                  QStringLiteral("tun: device %1 up%2; TCP taken by the %3 stack; IPv6 %4")
                      .arg(name, autoRoute ? QStringLiteral(" (auto-route)") : QString(),
                           options.systemTcp ? QStringLiteral("system's") : QStringLiteral("user-space"),
                           options.ipv6 ? QStringLiteral("carried") : QStringLiteral("refused")));
    return {};
}

void TunMode::stop() {
    const bool was = device_ != nullptr;
    const QString name = device_ ? device_->name() : QString();
    if (routed_ || guard_ >= 0)
        tunroutes::remove();
    routed_ = false;
    tunroutes::dismissGuard(guard_);
    guard_ = -1;
    stack_.reset();
    device_.reset();
    tunroutes::ownSocketMark().store(0);
    applied_ = json();
    if (was)
        handlers_.log(LogLevel::info, QStringLiteral("tun: device %1 removed").arg(name));
}

} // namespace kerravo::corepeer
