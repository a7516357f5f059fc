#include "tun_segments.h"

#include <cstring>

namespace kerravo::corepeer {

using namespace tunpacket;

void TunSegmentBatch::add(const View &v, quint16 mss, bool hold) {
    const quint8 *tcp = v.payload();
    const int tcpHeader = (tcp[12] >> 4) * 4;
    const int payload = v.payloadLength() - tcpHeader;
    // Data with nothing but ACK (and PSH) may join the segments before it.
    const bool joinable = hold && payload > 0 && (tcp[13] & ~0x08) == 0x10 && tcpHeader >= 20;
    if (joinable && join(v, tcpHeader, payload))
        return;
    flush();
    // This packet is the batch now; one that joins nothing goes at once.
    std::swap(out_, batch_);
    length_ = v.length;
    header_ = v.transport + tcpHeader;
    mss_ = mss;
    next_ = load32(tcp + 4) + static_cast<quint32>(payload);
    if (!joinable)
        flush();
}

bool TunSegmentBatch::join(const View &v, int tcpHeader, int payload) {
    if (length_ == 0 || header_ != v.transport + tcpHeader || length_ + payload > maxPacket)
        return false;
    quint8 *head = batch_ + vnetSize;
    const bool v6 = (head[0] >> 4) == 6;
    const int addresses = v6 ? 32 : 8;
    const quint8 *tcp = v.payload();
    quint8 *batchTcp = head + v.transport;
    // The same stream (addresses and ports), the very next bytes.
    if (v6 != v.v6 || std::memcmp(head + (v6 ? 8 : 12), v.source(), static_cast<size_t>(addresses)) != 0 ||
        std::memcmp(batchTcp, tcp, 4) != 0 || load32(tcp + 4) != next_ ||
        std::memcmp(batchTcp + 20, tcp + 20, static_cast<size_t>(tcpHeader - 20)) != 0)
        return false;
    std::memcpy(head + length_, tcp + tcpHeader, static_cast<size_t>(payload));
    length_ += payload;
    next_ += static_cast<quint32>(payload);
    // The latest acknowledgement and window stand for the whole.
    std::memcpy(batchTcp + 8, tcp + 8, 4);
    std::memcpy(batchTcp + 14, tcp + 14, 2);
    batchTcp[13] |= tcp[13] & 0x08;
    return true;
}

tunpacket::VnetHeader TunSegmentBatch::leftToSystem(quint8 *head, int length, int headers, quint16 mss) {
    VnetHeader header{};
    const bool v6 = (head[0] >> 4) == 6;
    const int ipHeader = v6 ? 40 : (head[0] & 0x0f) * 4;
    if (v6) {
        store16(head + 4, static_cast<quint16>(length - 40));
    } else {
        store16(head + 2, static_cast<quint16>(length));
        store16(head + 10, 0);
        store16(head + 10, finishSum(sumBytes(head, ipHeader)));
    }
    // The transport checksum is the system's to complete: the pseudo
    // header's sum, uncomplemented.
    quint32 acc = sumBytes(head + (v6 ? 8 : 12), v6 ? 32 : 8);
    acc += 6 + static_cast<quint32>(length - ipHeader);
    store16(head + ipHeader + 16, static_cast<quint16>(~finishSum(acc)));
    header.flags = needsChecksum;
    if (length - headers > mss) {
        header.gsoType = v6 ? gsoTcp6 : gsoTcp4;
        header.headerLength = static_cast<quint16>(headers);
        header.gsoSize = mss;
    }
    header.checksumStart = static_cast<quint16>(ipHeader);
    header.checksumOffset = 16;
    return header;
}

void TunSegmentBatch::flush() {
    if (length_ == 0)
        return;
    quint8 *head = batch_ + vnetSize;
    const VnetHeader header = leftToSystem(head, length_, header_, mss_);
    std::memcpy(batch_, &header, vnetSize);
    writer_.write(batch_, vnetSize + length_);
    length_ = 0;
}

bool TunSegmentBatch::send(const View &v, const quint8 *payload, quint16 mss, void *token) {
    flush();
    const quint8 *tcp = v.payload();
    const int headers = v.transport + (tcp[12] >> 4) * 4;
    const VnetHeader header = leftToSystem(v.ip, v.length, headers, mss);
    // The headers go behind the virtio-net header they are made at next() for.
    std::memcpy(v.ip - vnetSize, &header, vnetSize);
    return writer_.write(v.ip - vnetSize, vnetSize + headers, payload, v.length - headers, token);
}

} // namespace kerravo::corepeer
