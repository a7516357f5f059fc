/*
 * Offers the bytes to the kernel first and leaves the remainder to Qt's write buffer, with `sent`
 * marking where the second path resumes.
 */
#include "core/socket_send.h"

#include <QTcpSocket>

#include <cerrno>
#include <sys/socket.h>

namespace kerravo {

bool sendNow(QTcpSocket &socket, const QByteArray &bytes) {
    if (socket.state() != QAbstractSocket::ConnectedState)
        return false;
    qsizetype sent = 0;
    const qintptr descriptor = socket.socketDescriptor();
    // Bytes already queued must leave first, so a direct send is tried only on an empty queue.
    if (socket.bytesToWrite() == 0 && descriptor != -1) {
        while (sent < bytes.size()) {
            // The flags make a closed peer an error instead of a SIGPIPE, and a full buffer an
            // immediate return.
            const ssize_t n = ::send(static_cast<int>(descriptor), bytes.constData() + sent,
                                     static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // Full (or failing): the socket takes the rest and reports any error itself.
            break;
        }
    }
    if (sent == bytes.size())
        return true;
    const qsizetype rest = bytes.size() - sent;
    return socket.write(bytes.constData() + sent, rest) == rest;
}

} // namespace kerravo
