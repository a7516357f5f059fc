#pragma once

#include "log_level.h"
#include "runtime/clock.h"
#include "udp_flows.h"

#include <QHash>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <memory>

namespace kerravo::corepeer {

class DataPlane;

// The transparent proxy port's datagrams. The system's tproxy rule hands
// them to one socket here, each with the address its sender wrote
// (IP_RECVORIGDSTADDR); they are carried by the rules in flows, as a SOCKS5
// association's are. An answer goes back from the address its datagram was
// sent to, through a transparent socket bound there, so the sender sees the
// host it asked. Made and used on the plane's thread; opening needs
// CAP_NET_ADMIN, as the port's TCP does.
class TproxyUdp : public QObject {
public:
    TproxyUdp(DataPlane *plane, LogSink log, QObject *parent = nullptr);
    ~TproxyUdp() override;

    // Listens at `bindAddress` ("*": every address) and `port`, closing what
    // was open; false (with its log line) when it cannot.
    bool open(const QString &bindAddress, quint16 port);
    void close();
    bool isOpen() const { return fd_ >= 0; }

    // Answer sockets unused this long are closed.
    static constexpr std::chrono::seconds replyIdle{60};
    // Flows open at once, from one client address and in all.
    static constexpr int maxFlowsPerClient = 1024;
    static constexpr int maxFlows = 4096;

private:
    struct ReplySocket {
        int fd = -1;
        qint64 lastUs = 0;
    };
    void readable();
    // Whether a datagram that asked for `to` came back into the core: one of
    // its own listeners, or this port on an address of this machine.
    bool isOwn(const QHostAddress &to, quint16 port) const;
    void reply(const UdpFlows::Client &to, const Destination &from, const QByteArray &payload);
    // A transparent socket bound to `from`; -1 when none can be had.
    int replySocket(const Destination &from);
    void sweep();

    DataPlane *plane_;
    LogSink log_;
    UdpFlows flows_;
    int fd_ = -1;
    quint16 port_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    QHash<QString, ReplySocket> replies_;
    ClockTimer sweeper_;
    bool replyFailureSaid_ = false;
    bool ownSaid_ = false; // once for each opening
};

} // namespace kerravo::corepeer
