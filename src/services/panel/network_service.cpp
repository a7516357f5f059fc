/*
 * Turns the platform's connection reports into one online or offline status.
 * NetworkService::start() reads a first list of kinds from its source and then subscribes, and
 * both paths end in onConnectivityChanged, which sets the status and decides whether the listener
 * hears of it. A source passed to the constructor is used as it is; without one, start() creates
 * the QNetworkInformation source.
 */
#include "services/panel/network_service.h"
#include "runtime/log.h"

#include <QNetworkInformation>

#include <utility>

namespace kerravo {

QString networkStatusText(NetworkStatus status) {
    switch (status) {
    case NetworkStatus::checking:
        return QStringLiteral("NetworkStatus.checking");
    case NetworkStatus::online:
        return QStringLiteral("NetworkStatus.online");
    case NetworkStatus::offline:
        break;
    }
    return QStringLiteral("NetworkStatus.offline");
}

namespace {

class PlatformConnectivity final : public ConnectivitySource {
public:
    PlatformConnectivity() {
        if (!QNetworkInformation::instance())
            QNetworkInformation::loadDefaultBackend();
    }

    QStringList current() override { return kinds(); }

    void subscribe(std::function<void(const QStringList &)> onChange) override {
        QNetworkInformation *info = QNetworkInformation::instance();
        if (!info)
            return;
        // Both signals re-read the whole state, so one switch of network can deliver the same list
        // twice; onConnectivityChanged drops the repeat by comparing lists.
        auto notify = [onChange] { onChange(kinds()); };
        QObject::connect(info, &QNetworkInformation::reachabilityChanged, info, notify);
        QObject::connect(info, &QNetworkInformation::transportMediumChanged, info, notify);
    }

private:
    static QStringList kinds() {
        QNetworkInformation *info = QNetworkInformation::instance();
        if (!info)
            return {QStringLiteral("other")}; // no backend: nothing says the machine is offline
        // Reachability is asked first, and only Disconnected gives "none". Local or site-only
        // reach falls through to the medium and so counts as connected.
        switch (info->reachability()) {
        case QNetworkInformation::Reachability::Disconnected:
            return {QStringLiteral("none")};
        case QNetworkInformation::Reachability::Unknown:
            return {QStringLiteral("other")};
        default:
            break;
        }
        switch (info->transportMedium()) {
        case QNetworkInformation::TransportMedium::Ethernet:
            return {QStringLiteral("ethernet")};
        case QNetworkInformation::TransportMedium::Cellular:
            return {QStringLiteral("mobile")};
        case QNetworkInformation::TransportMedium::WiFi:
            return {QStringLiteral("wifi")};
        case QNetworkInformation::TransportMedium::Bluetooth:
            return {QStringLiteral("bluetooth")};
        default:
            break;
        }
        return {QStringLiteral("other")};
    }
};

} // namespace

std::unique_ptr<ConnectivitySource> ConnectivitySource::platform() {
    return std::make_unique<PlatformConnectivity>();
}

NetworkService &NetworkService::instance() {
    static NetworkService *service = new NetworkService();
    return *service;
}

NetworkService::NetworkService(std::unique_ptr<ConnectivitySource> source) : source_(std::move(source)) {}

void NetworkService::start() {
    if (!source_)
        source_ = ConnectivitySource::platform();
    onConnectivityChanged(source_->current());
    // The platform connection belongs to the QNetworkInformation object and can outlive this
    // service; the token turns a late call into a no-op.
    const LifetimeToken alive = lifetime_.token();
    source_->subscribe([this, alive](const QStringList &kinds) {
        if (alive)
            onConnectivityChanged(kinds);
    });
}

void NetworkService::onConnectivityChanged(const QStringList &kinds) {
    const std::optional<QStringList> before = std::exchange(kinds_, kinds);
    // {"wifi"} is online; {"none"}, an empty list and even {"wifi", "none"} are offline.
    const NetworkStatus next = !kinds.isEmpty() && !kinds.contains(QStringLiteral("none"))
                                   ? NetworkStatus::online
                                   : NetworkStatus::offline;
    if (next != status_) {
        status_ = next;
        debugLine(QStringLiteral("[NetworkService] 网络状态变化: %1 (connectivity: [%2])")
                      .arg(networkStatusText(status_), kinds.join(QStringLiteral(", "))));
    }
    // Lists are compared, not statuses: a move from wifi to ethernet stays online yet reaches the
    // listener, which already sees the updated status_.
    if (before && *before != kinds && listener_)
        listener_(kinds);
}

} // namespace kerravo
