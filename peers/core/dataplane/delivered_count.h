#pragma once

#include <QtGlobal>

namespace kerravo::corepeer {

// How many of the bytes written to a socket its peer's system has received.
// What it has not acknowledged yet is still on its way; once the peer reset
// the connection (a program that closed with bytes unread), what its system
// had not acknowledged never arrives: the socket's own count of acknowledged
// bytes says what did. Sockets other than TCP's count by their queue alone.
class DeliveredCount {
public:
    // Taken before the counted bytes go out on `fd`: what the socket carried
    // already, and `uncounted` more bytes written ahead of the counted ones.
    void start(int fd, qint64 uncounted);
    // Of `written` counted bytes, those received (`ending`: all the queue
    // holds too, unless the peer reset the connection).
    qint64 of(int fd, qint64 written, bool ending) const;

private:
    qint64 before_ = -1; // the socket's bytes ahead of the counted ones; -1: no TCP count
};

} // namespace kerravo::corepeer
