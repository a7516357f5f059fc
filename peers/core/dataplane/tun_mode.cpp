#include "tun_mode.h"

#include "json_fields.h"
#include "tun_device.h"
#include "tun_routes.h"

namespace kerravo::corepeer {

using json = nlohmann::json;

TunMode::TunMode(Handlers handlers) : handlers_(std::move(handlers)) {}

TunMode::~TunMode() {
    stop();
}

void TunMode::apply(const json &tun) {
    const json wanted = tun.is_object() && jsonBool(tun, "enable") ? tun : json();
    if (wanted == applied_)
        return;
    stop();
    applied_ = wanted;
    if (wanted.is_null())
        return;
    if (const QString error = start(wanted); !error.isEmpty()) {
        stop();
        applied_ = wanted; // said once; the same settings are not tried again
        handlers_.log(QStringLiteral("error"), QStringLiteral("tun: not started: %1").arg(error));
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
            handlers_.log(
                QStringLiteral("warning"),
                QStringLiteral("tun: dns-hijack \"%1\" is not carried (UDP over IPv4 only)").arg(entry));
    }

    QString error;
    device_ = TunDevice::open(name, mtu, error);
    if (!device_)
        return error;
    stack_ =
        std::make_unique<TunStack>(device_->fd(), options, handlers_.onFlow, handlers_.onDns, handlers_.log);
    stack_->setUdpHandler(handlers_.onUdp);
    if (QString failed = stack_->start(); !failed.isEmpty())
        return failed;
    const bool autoRoute = jsonBool(tun, "auto-route");
    if (autoRoute) {
        // Marked before the rule exists, so no socket of the core is caught by it.
        tunroutes::ownSocketMark().store(tunroutes::socketMark);
        if (QString failed = tunroutes::install(name, jsonTexts(tun, "route-address")); !failed.isEmpty())
            return failed;
        routed_ = true;
    }
    handlers_.log(QStringLiteral("info"),
                  QStringLiteral("tun: device %1 up%2")
                      .arg(name, autoRoute ? QStringLiteral(" (auto-route)") : QString()));
    return {};
}

void TunMode::stop() {
    const bool was = device_ != nullptr;
    const QString name = device_ ? device_->name() : QString();
    if (routed_)
        tunroutes::remove();
    routed_ = false;
    stack_.reset();
    device_.reset();
    tunroutes::ownSocketMark().store(0);
    applied_ = json();
    if (was)
        handlers_.log(QStringLiteral("info"), QStringLiteral("tun: device %1 removed").arg(name));
}

} // namespace kerravo::corepeer
