#pragma once

#include "fd_stream.h"
#include "runtime/clock.h"

#include <QObject>

#include <functional>
#include <utility>

namespace kerravo::corepeer {

class EpollDispatcher;

// Takes the connections of a listening socket on the relay loop it lives on,
// beside the acceptors of the other loops: the kernel hands each connection
// to one of them, and the session starts where it was accepted, without a
// hand-over from another thread. Made and deleted on its loop.
class LoopAcceptor : public QObject {
public:
    using Peer = FdStream::End;
    // Called with each accepted descriptor (non-blocking) and its peer.
    using Take = std::function<void(int fd, const Peer &peer)>;

    // False when the loop's dispatcher cannot share a listening socket.
    static bool canRunOn(QObject *loop);

    LoopAcceptor(int listener, Take take, QObject *parent);
    ~LoopAcceptor() override;
    // Whether the loop took the watch (it may rest a moment later).
    bool watching() const { return watching_; }

private:
    void acceptReady();
    void watch();

    EpollDispatcher *dispatcher_;
    int listener_;
    Take take_;
    bool watching_ = false;
    ClockTimer pause_; // out of descriptors: a short rest, then on again
};

} // namespace kerravo::corepeer
