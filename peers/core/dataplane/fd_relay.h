#pragma once

#include "delivered_count.h"
#include "runtime/clock.h"
#include <QByteArray>

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>
#include <sys/types.h>

namespace kerravo::corepeer {

// Relays bytes both ways between two connected, non-blocking stream sockets
// owned by this object: with plain reads and writes through one shared buffer,
// and, once a direction carries bulk (a download into a local socket pair
// from its first byte) and the system allows, spliced through a pipe of that
// direction's own (the bytes no longer enter this process). A
// side that stops reading stops the other side's reads (back-pressure), and neither side's system holds more
// for the relay than a bound (see fd_relay.cpp); an end of stream is passed on as a half-close; the relay
// ends when both directions have ended or either fails.
class FdRelay : public QObject {
    Q_OBJECT
public:
    using Counter = std::function<void(qint64 upload, qint64 download)>;

    // `client` and `upstream` are descriptors this relay now owns; the pending
    // bytes are sent first, each towards its side.
    FdRelay(int client, int upstream, QByteArray toUpstream, QByteArray toClient, Counter count,
            QObject *parent = nullptr);
    ~FdRelay() override;

    // Whether new relays splice from their first byte rather than once a
    // direction carries bulk (off by default; tests turn it on to cover the
    // splicing path from the start).
    static void setSpliceAllowed(bool allowed);

    // For a forwarded request, whose exchange is over when the answer ends:
    // once that end is passed on and the client has nothing more under way,
    // the relay ends rather than wait for the client to close.
    void endWithAnswer() { endsWithAnswer_ = true; }

    // Ends both streams now.
    void close();
    bool isOpen() const { return open_; }

signals:
    void finished();

private:
    struct Direction {
        int from = -1, to = -1;
        bool upload = false;
        QByteArray pending;              // read but not yet written
        bool countPending = false;       // pending is relayed bytes (not the session's first ones)
        qint64 written = 0, counted = 0; // relayed bytes handed to `to`; those counted as received
        DeliveredCount delivered;        // what of them `to` has received
        bool ended = false;              // end of stream read and passed on
        int pipe[2] = {-1, -1};
        qint64 inPipe = 0;
        bool pipeGrown = false;   // the pipe holds bufferSize (a bulk direction's)
        bool sourceEnded = false; // the end was read behind bytes still in the pipe
        std::unique_ptr<QSocketNotifier> readable, writable;
    };
    void pump(Direction &d);
    // Gives the direction its pipe (of the system's size); it splices from
    // its next pass on.
    void startSplicing(Direction &d);
    // A bulk direction's pipe takes a larger piece at a time (once; nothing
    // without a pipe).
    void growPipe(Direction &d);
    // Each gives false when the direction must wait or the relay has ended.
    bool sendPending(Direction &d);
    bool splicePass(Direction &d);
    bool copyPass(Direction &d);
    // The outcome of a write (go on) or of a read that brought nothing (go on
    // after an interruption; otherwise the end, a wait or a failure).
    bool wrote(Direction &d, ssize_t result);
    bool endOrError(Direction &d, ssize_t result);
    // Counts what the destination has received of what was handed to it
    // (`ending`: all of it).
    void settle(Direction &d, bool ending);
    void fail();
    void endOf(Direction &d);

    int client_, upstream_;
    Direction up_, down_;
    Counter count_;
    ClockTimer settleTimer_; // while handed bytes are not all received
    bool open_ = true;
    bool endsWithAnswer_ = false;
};

} // namespace kerravo::corepeer
