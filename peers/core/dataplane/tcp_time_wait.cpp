/*
 * Ends one connection's TIME_WAIT socket through the kernel's socket diagnostics. It first looks
 * the socket up by its ends, checks what was found, then asks for the destruction of just that
 * socket by its cookie. Both steps share one message and one answer buffer. The netlink socket
 * opens on first use and stays open for later calls, with a running sequence number to match
 * answers to requests. `unsupported` leaves the cause in errno.
 */
#include "tcp_time_wait.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kerravo::corepeer {

namespace {
struct Request {
    nlmsghdr header;
    inet_diag_req_v2 request;
};
} // namespace

TimeWaitEnder::~TimeWaitEnder() {
    if (fd_ >= 0)
        ::close(fd_);
}

TimeWaitEnder::Result TimeWaitEnder::end(bool v6, const quint8 *local, quint16 localPort,
                                         const quint8 *remote, quint16 remotePort) {
    if (fd_ < 0) {
        fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        if (fd_ < 0)
            return Result::unsupported;
        // An answer that never comes must not hold the caller.
        const timeval limit{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    Request message{};
    message.header.nlmsg_len = sizeof message;
    message.request.sdiag_family = v6 ? AF_INET6 : AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // A mask with one bit for each state. The state in the answer is checked again below before
    // anything is ended.
    message.request.idiag_states = 1u << TCP_TIME_WAIT;
    inet_diag_sockid &id = message.request.id;
    id.idiag_sport = htons(localPort);
    id.idiag_dport = htons(remotePort);
    // The addresses are copied as they are, so the caller gives them in network order: 16 bytes
    // for IPv6, 4 for IPv4.
    std::memcpy(id.idiag_src, local, v6 ? 16 : 4);
    std::memcpy(id.idiag_dst, remote, v6 ? 16 : 4);
    id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    // The kernel's answer to a request: its diagnostics of the socket, or its error.
    alignas(nlmsghdr) char answer[512];
    const auto ask = [&](quint16 type, quint16 flags) -> const nlmsghdr * {
        message.header.nlmsg_type = type;
        message.header.nlmsg_flags = NLM_F_REQUEST | flags;
        // A new number for each request lets the loop below pass over an answer left from a call
        // that had timed out.
        message.header.nlmsg_seq = ++sequence_;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(fd_, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel),
                     sizeof kernel) != static_cast<ssize_t>(sizeof message))
            return nullptr;
        for (;;) {
            const ssize_t n = ::recv(fd_, answer, sizeof answer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            // Too short even for an error message. A failed `recv` has set errno itself, as when
            // the one second runs out; a short answer has not, so it is set here.
            if (n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr)))) {
                if (n >= 0)
                    errno = EPROTO;
                return nullptr;
            }
            const auto *header = reinterpret_cast<const nlmsghdr *>(answer);
            if (header->nlmsg_seq == sequence_)
                return header;
            // A late answer to an earlier request.
        }
    };
    const auto error = [](const nlmsghdr *header) {
        // The kernel writes errors as negative numbers: -ENOENT becomes ENOENT, and 0 stays 0 for
        // an acknowledgement.
        return -reinterpret_cast<const nlmsgerr *>(NLMSG_DATA(header))->error;
    };

    // The socket of these ends is looked at first: the kernel's look-up
    // falls back to the listener when no stream has them, and ending that
    // would end every stream to come.
    const nlmsghdr *found = ask(SOCK_DIAG_BY_FAMILY, 0);
    if (!found)
        return Result::unsupported;
    if (found->nlmsg_type == NLMSG_ERROR) {
        const int why = error(found);
        if (why == ENOENT)
            return Result::none;
        errno = why;
        return Result::unsupported;
    }
    if (found->nlmsg_type != SOCK_DIAG_BY_FAMILY || found->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        errno = EPROTO;
        return Result::unsupported;
    }
    const auto *socket = reinterpret_cast<const inet_diag_msg *>(NLMSG_DATA(found));
    // A listener has no remote port, so a mismatch here also means that no stream has these ends.
    if (socket->idiag_state == TCP_LISTEN || socket->id.idiag_dport != htons(remotePort))
        return Result::none;
    // The ends belong to a stream still in use or still closing, which is left alone.
    if (socket->idiag_state != TCP_TIME_WAIT)
        return Result::busy;
    // That very socket and no other (the cookie names it).
    std::memcpy(id.idiag_cookie, socket->id.idiag_cookie, sizeof id.idiag_cookie);
    // This answer overwrites the buffer `socket` points into, which is why the cookie was copied
    // before. The flag asks for an acknowledgement, so that success gives a message too.
    const nlmsghdr *done = ask(SOCK_DESTROY, NLM_F_ACK);
    if (!done)
        return Result::unsupported;
    if (done->nlmsg_type != NLMSG_ERROR) {
        errno = EPROTO;
        return Result::unsupported;
    }
    const int why = error(done);
    if (why == 0)
        return Result::ended;
    // The socket went away between the two steps, or its cookie no longer matches because another
    // took its place.
    if (why == ENOENT || why == ESTALE)
        return Result::none; // gone meanwhile
    errno = why;
    return Result::unsupported;
}

} // namespace kerravo::corepeer
