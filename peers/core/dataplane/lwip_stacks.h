#pragma once

// The TCP/IP stacks the TUN device's user-space stack runs. lwip keeps its
// state (tables, timers, its core lock) in the library's globals: a stack is
// a copy of the library. The first is the one the core links; the others are
// the same file loaded again privately, each binding its own names first, so
// streams spread over several stacks and their threads.

extern "C" {
#include "lwip/ip.h"
#include "lwip/memp.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
}

#include <QtGlobal>

#include <atomic>
#include <mutex>

namespace kerravo::corepeer {

struct LwipStack {
    int index = 0;
    // The NAT port a TUN stack on this one tries first, carried on from the
    // run before: the streams that run closed may still wait out their last
    // packets here (its tables last as the process does) under the ports it
    // used last.
    std::atomic<quint16> natCursor{0};
#define KERRAVO_LWIP_CALLS(X)                                                                                \
    X(tcpip_init)                                                                                            \
    X(sys_lock_tcpip_core)                                                                                   \
    X(sys_unlock_tcpip_core)                                                                                 \
    X(netif_add)                                                                                             \
    X(netif_remove)                                                                                          \
    X(netif_set_default)                                                                                     \
    X(netif_set_up)                                                                                          \
    X(netif_set_down)                                                                                        \
    X(netif_set_link_up)                                                                                     \
    X(netif_ip6_addr_set)                                                                                    \
    X(netif_ip6_addr_set_state)                                                                              \
    X(ip_input)                                                                                              \
    X(pbuf_alloc)                                                                                            \
    X(pbuf_realloc)                                                                                          \
    X(pbuf_add_header)                                                                                       \
    X(memp_malloc)                                                                                           \
    X(memp_free)                                                                                             \
    X(pbuf_free)                                                                                             \
    X(pbuf_ref)                                                                                              \
    X(pbuf_take)                                                                                             \
    X(pbuf_copy_partial)                                                                                     \
    X(tcp_new_ip_type)                                                                                       \
    X(tcp_bind)                                                                                              \
    X(tcp_listen_with_backlog)                                                                               \
    X(tcp_accept)                                                                                            \
    X(tcp_arg)                                                                                               \
    X(tcp_recv)                                                                                              \
    X(tcp_sent)                                                                                              \
    X(tcp_err)                                                                                               \
    X(tcp_write)                                                                                             \
    X(tcp_output)                                                                                            \
    X(tcp_recved)                                                                                            \
    X(tcp_close)                                                                                             \
    X(tcp_abort)                                                                                             \
    X(tcp_shutdown)                                                                                          \
    X(tcp_poll)                                                                                              \
    X(tcp_split_unsent_seg)                                                                                  \
    X(tcp_active_pcbs)
#define KERRAVO_LWIP_MEMBER(name) decltype(&::name) name = nullptr;
    KERRAVO_LWIP_CALLS(KERRAVO_LWIP_MEMBER)
#undef KERRAVO_LWIP_MEMBER

    // Starts the stack's thread and timers, once a process.
    void start();

    // Up to `wanted` stacks (at least the first): as many as can be had.
    static int available(int wanted);
    // The stack `index`, below available().
    static LwipStack &at(int index);

private:
    std::once_flag started_;
};

// The stack's core lock held for a scope.
struct LwipLock {
    explicit LwipLock(LwipStack &stack) : stack_(stack) { stack_.sys_lock_tcpip_core(); }
    ~LwipLock() { stack_.sys_unlock_tcpip_core(); }
    LwipLock(const LwipLock &) = delete;
    LwipLock &operator=(const LwipLock &) = delete;

private:
    LwipStack &stack_;
};

} // namespace kerravo::corepeer
