#pragma once

#include <QtGlobal>

struct tcp_pcb;

namespace kerravo::corepeer {

struct LwipStack;

// After a retransmission: what lwIP queues to send of stream `pcb` is put
// back in order of sequence, and a window narrower than the first segment
// takes a piece cut to it (in whole segments of `mss`, the application's,
// where it is known). `offload`: the stack's sums are left to the device.
// With the stack's core lock held.
void mendSendQueue(LwipStack &lw, tcp_pcb *pcb, quint16 mss, bool offload);

} // namespace kerravo::corepeer
