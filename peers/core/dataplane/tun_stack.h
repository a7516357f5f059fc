#pragma once

#include "log_level.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace kerravo::corepeer {

// What sits behind a TUN device. TCP streams (IPv4, and IPv6 when it is
// carried) are handed on each as a stream socket together with where it was
// going: terminated by the user-space stack here (one end of a local socket
// pair), or, with `systemTcp`, by the system's own TCP, the device's packets
// turned towards a listener of this stack with their destinations kept.
// DNS queries sent to a hijacked address, over UDP or TCP, are handed on and
// their answers written back; echo requests are answered; IPv6 that is not
// carried is refused with an ICMPv6 error, and so is UDP nothing here
// carries (ICMP port unreachable); what is dropped (fragments, other
// protocols) is counted.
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
    // Any other UDP datagram (IPv4 or IPv6), as its whole packet; `toDevice`
    // may be called from any thread and does nothing once the stack stopped.
    using UdpHandler = std::function<void(QByteArray packet, std::function<void(QByteArray)> toDevice)>;

    struct Hijack {
        QHostAddress address; // null: any address
        quint16 port = 53;
        bool udp = true, tcp = true;
    };
    struct Options {
        int mtu = 1500;
        std::vector<Hijack> dnsHijack;
        // IPv6 streams are carried; otherwise IPv6 is refused at once.
        bool ipv6 = false;
        // TCP goes to the system's own TCP (see above), not the user-space stack.
        bool systemTcp = false;
        // The device's packets come and go behind a virtio-net header.
        bool offload = false;
        // More queues of the device, read each on a thread of its own (with
        // `systemTcp`: the system's streams spread over them).
        std::vector<int> moreQueues;
        // The device's interface index: with `systemTcp`, the kernel turns
        // the streams' packets itself where it can (see TunFastPath).
        int deviceIndex = 0;
        // Which of the process's user-space stacks runs this one's TCP (see
        // LwipStack): the device's queues each go to one of their own.
        int userSpaceStack = 0;
    };

    // The device's descriptor stays the caller's and must outlive the stack.
    TunStack(int deviceFd, Options options, FlowHandler onFlow, DnsHandler onDns, LogSink log);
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

    // Parses a "dns-hijack" entry ("any:53", "udp://10.0.0.2:53",
    // "tcp://[fd00::2]:53"; without a scheme both); false for entries that
    // name no address and port.
    static bool parseHijack(const QString &text, Hijack &out);

    // How many user-space stacks this process can run, up to `wanted` (one
    // at least): the device gets as many queues.
    static int userSpaceStacks(int wanted);

    struct Impl;

private:
    std::vector<std::unique_ptr<Impl>> impls_;
    std::atomic<quint64> dropped_{0}, hijacked_{0};
};

} // namespace kerravo::corepeer
