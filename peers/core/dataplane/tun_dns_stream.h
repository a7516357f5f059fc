#pragma once

#include "tun_stack.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <unordered_map>

namespace kerravo::corepeer {

// Tags of the descriptors a TUN stack's thread watches that are not a fixed one.
struct TunWatched {
    enum Kind { flow, dnsStream, dnsAnswers };
    explicit TunWatched(Kind k) : kind(k) {}
    Kind kind;
};

// DNS over TCP to a hijacked address, on the TUN stack's thread: each stream
// carries messages with two-byte lengths before them, the queries handed on
// and their answers, which come back from any thread, written back in turn.
// A stream idle for a while, one that sends what is not DNS and those past
// a bound are closed.
class TunDnsStreams {
public:
    // `queries` counts the queries taken.
    TunDnsStreams(TunStack::DnsHandler onDns, std::atomic<quint64> &queries);
    ~TunDnsStreams();
    TunDnsStreams(const TunDnsStreams &) = delete;
    TunDnsStreams &operator=(const TunDnsStreams &) = delete;

    // Watched by the thread's `epoll` from now on; false when that fails.
    bool watchIn(int epoll);
    // Takes `fd`, a stream from `from`.
    void add(int fd, const QString &from);
    // A stream's descriptor or the answers' is ready.
    void serve(TunWatched *tag, quint32 events);
    bool empty() const { return streams_.empty(); }
    // Closes the streams left idle.
    void sweep();
    void closeAll();

private:
    struct Stream;
    struct Mailbox;
    void serveStream(Stream *stream, quint32 events);
    void flush(Stream *stream);
    void close(Stream *stream);
    void takeAnswers();

    TunStack::DnsHandler onDns_;
    std::atomic<quint64> &queries_;
    int epoll_ = -1;
    std::shared_ptr<Mailbox> mailbox_;
    TunWatched answersTag_{TunWatched::dnsAnswers};
    std::unordered_map<quint64, Stream *> streams_;
    quint64 nextId_ = 1;
};

} // namespace kerravo::corepeer
