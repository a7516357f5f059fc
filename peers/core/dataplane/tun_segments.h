#pragma once

#include "tun_device_writer.h"
#include "tun_packet.h"

#include <array>
#include <memory>

namespace kerravo::corepeer {

// The TCP segments one stream sends in a row, written to a device with
// offloads as one large segment behind its virtio-net header, which the
// system cuts into the stream's segment size (generic segmentation offload)
// or takes whole: a write for many segments, not one for each. Every packet
// leaves its TCP checksum to the system. Each packet is made in place at
// next(); one that starts a batch trades buffers with it rather than being
// copied. The packets go through `writer`, in order.
class TunSegmentBatch {
public:
    explicit TunSegmentBatch(TunDeviceWriter &writer) : writer_(writer) {}

    // Where the next packet is made: room for a packet of 64 KiB.
    quint8 *next() { return out_ + tunpacket::vnetSize; }
    // The TCP packet `v` made at next() goes to the device: joined to the
    // batch if it carries the very next bytes of the same stream (and
    // `hold`: it may wait for flush()), written with it, or on its own.
    // `mss`: the segment size the device's side takes.
    void add(const tunpacket::View &v, quint16 mss, bool hold);
    // Writes the batch, if any.
    void flush();
    // After the batch, a large TCP segment whose headers (IP and TCP) were
    // made at next() and whose bytes lie at `payload`, written from there
    // as they are (not copied first). False when the writer took it: the
    // bytes stay in place until it hands back `token`.
    bool send(const tunpacket::View &v, const quint8 *payload, quint16 mss, void *token);

private:
    bool join(const tunpacket::View &v, int tcpHeader, int payload);
    // The virtio-net header of a TCP packet of `length` bytes with `headers`
    // bytes of IP and TCP headers at `head`, its IP header's length and
    // checksum set and its TCP checksum left to the system (whatever lwip
    // summed: it sums no copied bytes, see tun_checksum.h); a large segment
    // of several when it carries more than `mss`.
    static tunpacket::VnetHeader leftToSystem(quint8 *head, int length, int headers, quint16 mss);

    TunDeviceWriter &writer_;
    std::array<std::unique_ptr<quint8[]>, 2> frames_{
        std::make_unique<quint8[]>(tunpacket::vnetSize + tunpacket::maxPacket + 64),
        std::make_unique<quint8[]>(tunpacket::vnetSize + tunpacket::maxPacket + 64)};
    quint8 *out_ = frames_[0].get();
    quint8 *batch_ = frames_[1].get();
    int length_ = 0;   // the packet's, 0 for no batch
    int header_ = 0;   // IP and TCP headers
    quint16 mss_ = 0;  // the segments the device's side takes (the system cuts the batch into them)
    quint32 next_ = 0; // the sequence number that follows
};

} // namespace kerravo::corepeer
