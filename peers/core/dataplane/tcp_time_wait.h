#pragma once

#include <QtGlobal>

namespace kerravo::corepeer {

// Ends a TCP socket of this network namespace in TIME-WAIT at once, through
// the kernel's socket diagnostics (which takes CAP_NET_ADMIN). Addresses are
// 4 or 16 bytes in network order, ports in the machine's.
class TimeWaitEnder {
public:
    enum class Result {
        ended,      // it was there and is gone
        none,       // no stream of these ends is left
        busy,       // the stream of these ends is not in TIME-WAIT
        unsupported // the kernel or the rights do not allow it (errno says why)
    };
    TimeWaitEnder() = default;
    TimeWaitEnder(const TimeWaitEnder &) = delete;
    TimeWaitEnder &operator=(const TimeWaitEnder &) = delete;
    ~TimeWaitEnder();

    Result end(bool v6, const quint8 *local, quint16 localPort, const quint8 *remote, quint16 remotePort);

private:
    int fd_ = -1;
    quint32 sequence_ = 0;
};

} // namespace kerravo::corepeer
