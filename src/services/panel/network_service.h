#pragma once

#include "models/enums.h"
#include "runtime/lifetime.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kerravo {

// "NetworkStatus." followed by the value's name.
QString networkStatusText(NetworkStatus status);

// The platform's connectivity facility: the current connection kinds ("wifi",
// "ethernet", "mobile", "other", "none", ...) and a stream of their changes.
class ConnectivitySource {
public:
    virtual ~ConnectivitySource() = default;
    virtual QStringList current() = 0;
    // Delivers every later list on the UI thread.
    virtual void subscribe(std::function<void(const QStringList &)> onChange) = 0;

    // The platform's own (QNetworkInformation).
    static std::unique_ptr<ConnectivitySource> platform();
};

// Whether the machine has a network connection at all: checking until the
// first answer, then online or offline.
class NetworkService {
public:
    static NetworkService &instance();
    explicit NetworkService(std::unique_ptr<ConnectivitySource> source = nullptr);

    void start();
    NetworkStatus status() const { return status_; }
    // Only offline blocks a login or a refresh; checking counts as usable.
    bool isOffline() const { return status_ == NetworkStatus::offline; }
    void onConnectivityChanged(const QStringList &kinds);
    // Who follows the connection kinds (the application root's reaction):
    // every list that differs from the one before, the first one excluded.
    void setChangeListener(std::function<void(const QStringList &)> listener) {
        listener_ = std::move(listener);
    }

private:
    std::unique_ptr<ConnectivitySource> source_;
    NetworkStatus status_ = NetworkStatus::checking;
    std::optional<QStringList> kinds_;
    std::function<void(const QStringList &)> listener_;
    Lifetime lifetime_;

public:
    ~NetworkService() { lifetime_.end(); }
};

} // namespace kerravo
