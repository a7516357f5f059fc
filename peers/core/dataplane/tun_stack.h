#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace kerravo::corepeer {

// The user-space TCP/IP stack behind a TUN device. IPv4 TCP streams are
// terminated here and each one is handed on as one end of a local stream
// socket together with where it was going; DNS queries sent to a hijacked
// address are handed on and their answers written back; every other packet
// (other UDP, ICMP, IPv6, fragments) is dropped and counted.
//
// It runs on a thread of its own. The handlers are called on that thread and
// must only hand the work on.
class TunStack {
public:
    struct Flow {
        QHostAddress source;
        quint16 sourcePort = 0;
        QHostAddress destination;
        quint16 port = 0;
    };
    // Takes `fd`, the other end of the flow's stream.
    using FlowHandler = std::function<void(int fd, const Flow &flow)>;
    // `reply` may be called from any thread, once, with the answer (or not at
    // all); it does nothing once the stack has stopped.
    using DnsHandler =
        std::function<void(QByteArray query, const QString &from, std::function<void(QByteArray)> reply)>;
    using Log = std::function<void(const QString &level, const QString &text)>;
    // Any other UDP datagram (IPv4 or IPv6), as its whole packet; `toDevice`
    // may be called from any thread and does nothing once the stack stopped.
    using UdpHandler = std::function<void(QByteArray packet, std::function<void(QByteArray)> toDevice)>;

    struct Hijack {
        QHostAddress address; // null: any address
        quint16 port = 53;
    };
    struct Options {
        int mtu = 1500;
        std::vector<Hijack> dnsHijack;
    };

    // The device's descriptor stays the caller's and must outlive the stack.
    TunStack(int deviceFd, Options options, FlowHandler onFlow, DnsHandler onDns, Log log);
    ~TunStack();
    TunStack(const TunStack &) = delete;
    TunStack &operator=(const TunStack &) = delete;

    // Before `start`: where UDP goes other than hijacked DNS (dropped without one).
    void setUdpHandler(UdpHandler onUdp);
    // Starts the thread; an error text, or empty.
    QString start();

    // Packets dropped because nothing here carries them, and DNS queries taken.
    quint64 droppedPackets() const { return dropped_.load(std::memory_order_relaxed); }
    quint64 hijackedQueries() const { return hijacked_.load(std::memory_order_relaxed); }

    // Parses a "dns-hijack" entry ("any:53", "udp://10.0.0.2:53"); false for
    // entries this stack does not carry (tcp://, IPv6, no port).
    static bool parseHijack(const QString &text, Hijack &out);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::atomic<quint64> dropped_{0}, hijacked_{0};
};

} // namespace kerravo::corepeer
