#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace kerravo::corepeer {

// A TUN device of this process (layer 3, no packet information header),
// addressed and up. The system removes it, with its routes, when the
// descriptor closes, however the process ends. Making one needs the network
// administration right, which the core has when the helper service started it.
class TunDevice {
public:
    // `offload`: each packet comes and goes behind a virtio-net header, and
    // the system may hand over TCP segments of up to 64 KiB with their
    // checksum left to the reader (and takes such segments back).
    // `queues` above 1: the device has that many queues, the system spreading
    // the streams over them (the first is fd(), the others moreQueues()).
    static std::unique_ptr<TunDevice> open(const QString &name, int mtu, bool offload, QString &error,
                                           int queues = 1);
    ~TunDevice();
    TunDevice(const TunDevice &) = delete;
    TunDevice &operator=(const TunDevice &) = delete;

    int fd() const { return fd_; }
    const std::vector<int> &moreQueues() const { return moreQueues_; }
    const QString &name() const { return name_; }
    int mtu() const { return mtu_; }
    bool offload() const { return offload_; }
    // False when the system has IPv6 off: the device has an IPv4 address only.
    bool hasIpv6() const { return ipv6_; }

private:
    TunDevice(int fd, QString name, int mtu, bool offload)
        : fd_(fd), name_(std::move(name)), mtu_(mtu), offload_(offload) {}
    int fd_;
    QString name_;
    int mtu_;
    bool offload_;
    bool ipv6_ = false;
    std::vector<int> moreQueues_;
};

} // namespace kerravo::corepeer
