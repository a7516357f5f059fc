/*
 * Builds the Trojan request header and frames UDP payloads for the stream, which takePackets()
 * cuts apart again. Addresses are passed in already encoded as type, host and port.
 */
#include "trojan_outbound.h"

#include "crypto.h"

namespace kerravo::corepeer {

TrojanCodec::TrojanCodec(const QByteArray &password, const QByteArray &address, bool udp) {
    // The password goes out as the 56 hex digits of its SHA-224, not as raw bytes.
    header_ = crypto::sha224(password).toHex() + "\r\n" + char(udp ? 0x03 : 0x01) + address + "\r\n";
}

QByteArray TrojanCodec::packet(const QByteArray &address, QByteArrayView payload) {
    QByteArray out = address;
    out += char(payload.size() >> 8);
    out += char(payload.size() & 0xff);
    out += "\r\n";
    out += payload;
    return out;
}

// Source addresses are skipped. False means malformed input: earlier payloads are already handed
// out and `stream` is uncut. An incomplete packet stays for the next call.
bool TrojanCodec::takePackets(QByteArray &stream, std::vector<QByteArray> &payloads) {
    qsizetype at = 0;
    while (stream.size() - at >= 1) {
        qsizetype addressSize = 0;
        switch (stream.at(at)) {
        case 0x01:
            addressSize = 1 + 4 + 2;
            break;
        case 0x04:
            addressSize = 1 + 16 + 2;
            break;
        case 0x03:
            if (stream.size() - at < 2) {
                stream.remove(0, at);
                return true;
            }
            addressSize = 2 + quint8(stream.at(at + 1)) + 2;
            break;
        default:
            return false;
        }
        if (stream.size() - at < addressSize + 4)
            break;
        // Big-endian, as packet() writes it: 300 bytes are 0x01 0x2c, and 1 << 8 | 44 is 300.
        const qsizetype length =
            quint8(stream.at(at + addressSize)) << 8 | quint8(stream.at(at + addressSize + 1));
        if (stream.at(at + addressSize + 2) != '\r' || stream.at(at + addressSize + 3) != '\n')
            return false;
        if (stream.size() - at < addressSize + 4 + length)
            break;
        payloads.push_back(stream.mid(at + addressSize + 4, length));
        at += addressSize + 4 + length;
    }
    stream.remove(0, at);
    return true;
}

} // namespace kerravo::corepeer
