#include "tun_lwip_queue.h"

#include "tun_checksum.h"

#include <algorithm>

// <netinet/tcp.h> (through Qt) names a socket option TCP_MSS; lwIP's options
// give the stack's segment size the same name.
#undef TCP_MSS
#include "lwip_stacks.h"

namespace kerravo::corepeer {

void mendSendQueue(LwipStack &lw, tcp_pcb *pcb, quint16 mss, bool offload) {
    if (pcb->unacked || !pcb->unsent)
        return;
    // A fast retransmission that the window holds back leaves the first
    // unacknowledged segment queued to send; the retransmission timeout then
    // puts what is still in flight ahead of it, so the queue starts past the
    // first byte the application lacks. lwip sends a segment only once all
    // before it are acknowledged, and the stream stopped for good: the
    // application, short of memory for TCP, had dropped a run of large
    // segments and then acknowledged nothing more. Kept in order of sequence
    // (a list of at most a few hundred, rarely out of order).
    bool moved = false;
    for (tcp_seg **at = &pcb->unsent; (*at)->next;) {
        tcp_seg *next = (*at)->next;
        if (!TCP_SEQ_LT(lwip_ntohl(next->tcphdr->seqno), lwip_ntohl((*at)->tcphdr->seqno))) {
            at = &(*at)->next;
            continue;
        }
        (*at)->next = next->next;
        tcp_seg **into = &pcb->unsent;
        while (TCP_SEQ_LT(lwip_ntohl((*into)->tcphdr->seqno), lwip_ntohl(next->tcphdr->seqno)))
            into = &(*into)->next;
        next->next = *into;
        *into = next;
        moved = true;
    }
    // The room lwip appends into belongs to the last segment, which may be another now.
    if (moved)
        pcb->unsent_oversize = 0;
    // The application's window, narrowed below the segments made for the one
    // it had (its system short of memory clamps it to a few segments), takes
    // none of them: lwip sends a piece only when its persist timer cuts one
    // (after a second and more, backing off), and the stream crawls while the
    // memory it holds keeps the system short. Cut to what the window offers,
    // it goes on at its round trip's pace, as the system's own TCP sends.
    const u32_t window = std::min<u32_t>(pcb->snd_wnd, pcb->cwnd);
    const tcp_seg *head = pcb->unsent;
    if (window == 0 || lwip_ntohl(head->tcphdr->seqno) != pcb->lastack || head->len <= window)
        return;
    u32_t room = window;
    if (mss > 0 && room > mss)
        room -= room % mss;
    const bool ends = TCPH_FLAGS(head->tcphdr) & TCP_FIN;
    const LwipSumsLeftToDevice sums(offload);
    if (lw.tcp_split_unsent_seg(pcb, static_cast<u16_t>(room)) != ERR_OK)
        return;
    // The end goes with the rest (lwip moves it there but leaves it on the
    // piece too, which would end the stream that many bytes early).
    if (ends)
        TCPH_FLAGS_SET(pcb->unsent->tcphdr, TCPH_FLAGS(pcb->unsent->tcphdr) & ~TCP_FIN);
    lw.tcp_output(pcb);
}

} // namespace kerravo::corepeer
