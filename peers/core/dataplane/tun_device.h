#pragma once

#include <QString>

#include <memory>

namespace kerravo::corepeer {

// A TUN device of this process (layer 3, no packet information header),
// addressed and up. The system removes it, with its routes, when the
// descriptor closes, however the process ends. Making one needs the network
// administration right, which the core has when the helper service started it.
class TunDevice {
public:
    static std::unique_ptr<TunDevice> open(const QString &name, int mtu, QString &error);
    ~TunDevice();
    TunDevice(const TunDevice &) = delete;
    TunDevice &operator=(const TunDevice &) = delete;

    int fd() const { return fd_; }
    const QString &name() const { return name_; }
    int mtu() const { return mtu_; }

private:
    TunDevice(int fd, QString name, int mtu) : fd_(fd), name_(std::move(name)), mtu_(mtu) {}
    int fd_;
    QString name_;
    int mtu_;
};

} // namespace kerravo::corepeer
