/*
 * Works out delivered bytes from two kernel figures, the acknowledged total and the send queue;
 * start() fixes the baseline that of() later subtracts once the connection has closed.
 */
#include "delivered_count.h"

#include <algorithm>
#include <optional>

#include <linux/sockios.h>
#include <linux/tcp.h> // its tcp_info has the acknowledged bytes' count
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace kerravo::corepeer {

namespace {
// The kernel's state of a connection that ended (reset, or closed both ways).
constexpr __u8 closedState = 7;

// The kernel reports how much of the structure it filled; one too short to hold the acknowledged
// count is treated as no TCP information.
std::optional<tcp_info> tcpInfo(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return std::nullopt;
    return info;
}

qint64 queued(int fd) {
    int unsent = 0;
    if (fd < 0 || ::ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent < 0)
        return 0;
    return unsent;
}
} // namespace

void DeliveredCount::start(int fd, qint64 uncounted) {
    const std::optional<tcp_info> info = tcpInfo(fd);
    before_ = info ? qint64(info->tcpi_bytes_acked) + queued(fd) + uncounted : -1;
}

qint64 DeliveredCount::of(int fd, qint64 written, bool ending) const {
    if (before_ >= 0)
        if (const std::optional<tcp_info> info = tcpInfo(fd); info && info->tcpi_state == closedState)
            return std::clamp<qint64>(qint64(info->tcpi_bytes_acked) - before_, 0, written);
    // With 500 written and 120 queued, 380 were received. The queue may also hold earlier bytes,
    // so the minimum keeps the result from going negative.
    const qint64 unsent = ending ? 0 : queued(fd);
    return written - std::min(unsent, written);
}

} // namespace kerravo::corepeer
