/*
 * Reduces the configuration's keep-alive settings to one atomic word and puts them on sockets.
 * configure() stores both periods together and apply() loads them once, so a relay loop running
 * beside a new configuration gets a matching pair without a lock. A socket set earlier keeps its
 * values until apply() runs on it again.
 */
#include "keep_alive.h"

#include <algorithm>
#include <cstdlib>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace kerravo::corepeer {

namespace {
using json = nlohmann::json;

// Whole seconds from a number or a numeric text; 0 when absent or not positive.
int seconds(const json &config, const char *key) {
    const auto it = config.find(key);
    if (it == config.end())
        return 0;
    double value = 0;
    if (it->is_number())
        value = it->get<double>();
    else if (it->is_string())
        value = std::atof(it->get<std::string>().c_str());
    // The system takes at most this many seconds for either option.
    constexpr double most = 32767;
    // Text that is no number reads as 0, as does 0.5; 2.9 gives 2 and 40000 gives 32767.
    return value >= 1 ? static_cast<int>(std::min(value, most)) : 0;
}

bool flag(const json &config, const char *key) {
    const auto it = config.find(key);
    return it != config.end() && it->is_boolean() && it->get<bool>();
}
} // namespace

void KeepAlive::configure(const json &config) {
    if (!config.is_object() || flag(config, "disable-keep-alive")) {
        packed_.store(0, std::memory_order_relaxed);
        return;
    }
    int interval = seconds(config, "keep-alive-interval");
    int idle = seconds(config, "keep-alive-idle");
    // Idle 30 alone makes both 30; neither given makes both 15. Both end above 0, so a stored 0
    // can only mean off.
    if (interval == 0)
        interval = idle ? idle : defaultSeconds;
    if (idle == 0)
        idle = interval;
    packed_.store(std::uint64_t(idle) << 32 | std::uint64_t(interval), std::memory_order_relaxed);
}

void KeepAlive::apply(int fd) const {
    const std::uint64_t packed = packed_.load(std::memory_order_relaxed);
    int type = 0;
    socklen_t size = sizeof(type);
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM)
        return;
    // Unix-domain stream sockets pass the type test too; the address family rules them out.
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
        (address.ss_family != AF_INET && address.ss_family != AF_INET6))
        return;
    // Written when off as well, which clears the option on a socket that had it.
    const int on = packed != 0 ? 1 : 0;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    if (!on)
        return;
    const int idle = static_cast<int>(packed >> 32);
    const int interval = static_cast<int>(packed & 0xffffffffu);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval));
}

} // namespace kerravo::corepeer
