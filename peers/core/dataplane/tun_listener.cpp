#include "tun_listener.h"

#include "tun_nat.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kerravo::corepeer {

using namespace tunpacket;

namespace {

// The streams' sockets on the listener's side (they take these from it).
// Their packets go out through the device and their acknowledgements come
// back through it, each after a reader of the device was woken: the round
// trip is as long as the machine is busy. A loss-based congestion control
// fills the window as over loopback, where a model-based one takes those
// swings for a slow path and paces below what the device carries (under
// load, a hundred streams ran at 0.5-0.7 of the rate). And what is sent
// stays held until its acknowledgement is back: the system's largest send
// buffer (4 MiB here) then bounds a download, which ran at 0.5-0.7 of direct
// with it and at 0.85-0.9 with this one (filled only as far as the origin
// outruns the application).
constexpr int listenerSendBuffer = 8 * 1024 * 1024;
void tune(int fd) {
    for (const char *control : {"cubic", "reno"})
        if (setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, control,
                       static_cast<socklen_t>(std::strlen(control))) == 0)
            break;
    // Beyond the system's limit with the rights the device needs anyway.
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &listenerSendBuffer, sizeof listenerSendBuffer) < 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &listenerSendBuffer, sizeof listenerSendBuffer);
}

QString failure(const char *what) {
    return QStringLiteral("tun: the system's TCP cannot take the device's streams%1: %2")
        .arg(QLatin1String(what), QString::fromLocal8Bit(strerror(errno)));
}

} // namespace

QString TunListener::open(bool v6) {
    v6_ = v6;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return failure("");
    sockaddr_storage at{};
    socklen_t size = 0;
    if (v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&at);
        a->sin6_family = AF_INET6;
        std::memcpy(&a->sin6_addr, tunlink::kernel6.data(), 16);
        size = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&at);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(tunlink::kernel4);
        size = sizeof *a;
    }
    const int one = 1;
    if (v6)
        setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    tune(fd_);
    if (setsockopt(fd_, IPPROTO_TCP, TCP_SAVE_SYN, &one, sizeof one) < 0)
        return failure(" only");
    if (setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0 ||
        ::bind(fd_, reinterpret_cast<sockaddr *>(&at), size) < 0 || ::listen(fd_, 4096) < 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr *>(&at), &size) < 0)
        return failure("");
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&at)->sin6_port
                     : reinterpret_cast<sockaddr_in *>(&at)->sin_port);
    return {};
}

void TunListener::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    port_ = 0;
}

std::optional<TunListener::Connection> TunListener::take() {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    Connection c;
    c.fd = ::accept4(fd_, reinterpret_cast<sockaddr *>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c.fd < 0)
        return std::nullopt;
    const auto *in4 = reinterpret_cast<const sockaddr_in *>(&peer);
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&peer);
    c.peer = v6_ ? Addr::at(in6->sin6_addr.s6_addr, true) : Addr::v4(ntohl(in4->sin_addr.s_addr));
    c.peerPort = ntohs(v6_ ? in6->sin6_port : in4->sin_port);
    std::array<quint8, 512> syn;
    socklen_t synLength = sizeof syn;
    View v;
    QString why;
    if (getsockopt(c.fd, IPPROTO_TCP, TCP_SAVED_SYN, syn.data(), &synLength) == 0 &&
        parse(syn.data(), int(synLength), v, why) && v.protocol == tcp && v.payloadLength() >= 8) {
        c.first.emplace();
        std::memcpy(&*c.first, v.payload() + 4, sizeof *c.first);
    }
    return c;
}

void TunListener::refuse(int fd) {
    const linger now{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(fd);
}

} // namespace kerravo::corepeer
