#pragma once

#include <QByteArray>

class QTcpSocket;

namespace kerravo {

// Writes `bytes` to a connected socket, in order after anything it has queued.
// With nothing queued they go straight to the kernel: the socket's own write
// would arm its write notifier and the flush disarm it again, and under the
// GLib event loop each of those wakes the loop once more. What the kernel does
// not take at once is queued on the socket behind them. False when the socket
// refused the bytes.
bool sendNow(QTcpSocket &socket, const QByteArray &bytes);

} // namespace kerravo
