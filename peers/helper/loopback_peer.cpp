#include "loopback_peer.h"

#include <cstring>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kerravo::helper {

namespace {

void putAddress(const QHostAddress &address, int family, __be32 (&out)[4]) {
    std::memset(out, 0, sizeof out);
    if (family == AF_INET) {
        const quint32 v4 = htonl(address.toIPv4Address());
        std::memcpy(out, &v4, sizeof v4);
        return;
    }
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    std::memcpy(out, &v6, sizeof v6);
}

} // namespace

std::optional<LoopbackPeer> loopbackPeer(const QHostAddress &local, quint16 localPort,
                                         const QHostAddress &peer, quint16 peerPort) {
    const int family = peer.protocol() == QAbstractSocket::IPv4Protocol ? AF_INET : AF_INET6;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.request.sdiag_family = static_cast<__u8>(family);
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = ~0u;
    // The peer's socket: its own address and port first.
    ask.request.id.idiag_sport = htons(peerPort);
    ask.request.id.idiag_dport = htons(localPort);
    putAddress(peer, family, ask.request.id.idiag_src);
    putAddress(local, family, ask.request.id.idiag_dst);
    ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<LoopbackPeer> found;
    if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) ==
        ssize_t(sizeof ask)) {
        alignas(nlmsghdr) char answer[8192];
        const ssize_t size = ::recv(fd, answer, sizeof answer, 0);
        // One socket or an error: the answer is its first message.
        const auto *h = reinterpret_cast<const nlmsghdr *>(answer);
        if (size > 0 && NLMSG_OK(h, size_t(size)) && h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto *message = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
            found = LoopbackPeer{message->idiag_uid, message->idiag_inode};
        }
    }
    ::close(fd);
    return found;
}

} // namespace kerravo::helper
