#pragma once

#include "fd_stream.h"
#include "log_level.h"
#include "own_endpoints.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace kerravo::corepeer {

class RelayLoops;

// One of the core's listening ports: the mixed port (HTTP and SOCKS5 on one
// port), the HTTP proxy port, the SOCKS port, and the Linux redirect and
// transparent proxy ports, whose clients never name their destination. All
// bind at the one bind address. Each relay loop takes connections of its own
// listening socket, all of one port (SO_REUSEPORT: the kernel spreads the
// connections over them), and starts them where they were accepted; where a
// loop cannot, the thread that made the port takes them and hands them on.
class InboundPort {
public:
    enum class Kind { Http, Socks, Redir, Tproxy, Mixed };
    // A connection to start: its descriptor (non-blocking), its peer and the
    // loop it was accepted on (null: accepted on the maker's thread).
    using Start = std::function<void(Kind kind, int fd, const FdStream::End &peer, QObject *loop)>;

    InboundPort(Kind kind, RelayLoops &loops, OwnEndpoints own, Start start, LogSink log);
    ~InboundPort();
    InboundPort(const InboundPort &) = delete;
    InboundPort &operator=(const InboundPort &) = delete;

    // "http port", "socks port", ... as the log names it.
    static QString nameOf(Kind kind);
    // The configuration key of its port number.
    static const char *keyOf(Kind kind);

    // Listens at `bindAddress` ("*": every address) and `port` (0: one the
    // system chooses, which port() then tells), closing what was open; false
    // (with its log line) when the port cannot be had.
    bool open(const QString &bindAddress, quint16 port);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    const QString &address() const { return address_; }
    quint16 port() const { return port_; }

private:
    // A listening socket at the port's address and `port` (`shared`: with
    // the loops' others; not `listening`: bound only); -1 with `error`.
    int listener(quint16 port, bool shared, QString &error, bool listening = true) const;
    bool acceptOnLoops();
    void stopAcceptingOnLoops();
    void acceptHere();

    Kind kind_;
    RelayLoops &loops_;
    OwnEndpoints own_;
    Start start_;
    LogSink log_;
    int fd_ = -1;
    std::vector<int> loopListeners_; // the further loops' sockets of the port
    QString address_;
    quint16 port_ = 0;
    QHostAddress bound_;
    std::vector<QPointer<QObject>> acceptors_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace kerravo::corepeer
