// Marks the core's own sockets while TUN mode routes the machine's traffic
// into the device: the policy rule lets marked packets past the device, so
// nothing the core sends comes back to it. Every socket of the process passes
// here, those that Qt and the system libraries open included.

#include "dataplane/tun_routes.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int socket(int domain, int type, int protocol) {
    const long fd = syscall(SYS_socket, domain, type, protocol);
    if (fd < 0)
        return -1;
    const quint32 mark = kerravo::tunroutes::ownSocketMark().load(std::memory_order_relaxed);
    if (mark != 0 && (domain == AF_INET || domain == AF_INET6)) {
        const unsigned value = mark;
        setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_MARK, &value, sizeof value);
    }
    return static_cast<int>(fd);
}
