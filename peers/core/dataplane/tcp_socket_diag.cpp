/*
 * Finds the inode and owner of one TCP socket by sending the kernel a single netlink request with
 * both ends and reading one answer. The netlink socket lives for one call only. A definite "no
 * such socket" gives a record with inode 0, while any failure to ask or understand gives no
 * record, and callers have to keep the two apart.
 */
#include "tcp_socket_diag.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kerravo {

namespace {

// An IPv4 address fills the first of the four words and the rest stay zero. It comes from Qt in
// host order and needs turning, while the IPv6 bytes are in network order already.
void putAddress(const QHostAddress &address, bool v4, __be32 (&out)[4]) {
    std::memset(out, 0, sizeof out);
    if (v4) {
        const quint32 bytes = htonl(address.toIPv4Address());
        std::memcpy(out, &bytes, sizeof bytes);
        return;
    }
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    std::memcpy(out, bytes.c, sizeof bytes.c);
}

} // namespace

std::optional<TcpSocketRecord> tcpSocketRecord(const QHostAddress &self, quint16 selfPort,
                                               const QHostAddress &other, quint16 otherPort) {
    // An IPv4-mapped address counts as IPv6 here, so both ends have to be given in the same form.
    const bool v4 = self.protocol() == QAbstractSocket::IPv4Protocol;
    if (v4 != (other.protocol() == QAbstractSocket::IPv4Protocol))
        return std::nullopt;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    // The length covers the header and the request behind it, which the kernel reads as one
    // message.
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    inet_diag_req_v2 &r = ask.request;
    r.sdiag_family = v4 ? AF_INET : AF_INET6;
    r.sdiag_protocol = IPPROTO_TCP;
    // Every state bit is set, so the request itself leaves out no state.
    r.idiag_states = ~0U;
    r.id.idiag_sport = htons(selfPort);
    r.id.idiag_dport = htons(otherPort);
    putAddress(self, v4, r.id.idiag_src);
    putAddress(other, v4, r.id.idiag_dst);
    // No cookie is known yet, so the ends alone choose the socket.
    r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<TcpSocketRecord> found;
    if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof ask)) {
        // One socket or an error: the answer is its first message.
        alignas(nlmsghdr) char answer[8192];
        const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
        const auto *h = reinterpret_cast<const nlmsghdr *>(answer);
        if (n >= static_cast<ssize_t>(sizeof(nlmsghdr)) && NLMSG_OK(h, static_cast<unsigned>(n))) {
            // The length is checked before the cast, so that a short message is not read past its
            // end.
            if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                const auto *diag = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
                found = TcpSocketRecord{diag->idiag_inode, diag->idiag_uid};
            } else if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(h));
                // Only this error means that the socket does not exist; others leave `found`
                // empty.
                if (error->error == -ENOENT)
                    found = TcpSocketRecord{};
            }
        }
    }
    ::close(fd);
    return found;
}

} // namespace kerravo
