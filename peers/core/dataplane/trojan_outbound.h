#pragma once

#include "stream_codec.h"

#include <vector>

namespace kerravo::corepeer {

// Trojan inside TLS: the hex SHA-224 of the password, CRLF, CONNECT and the
// destination, CRLF, then the stream as it is. For UDP the command is
// ASSOCIATE and the stream carries datagrams, each framed by `packet`.
class TrojanCodec final : public StreamCodec {
public:
    TrojanCodec(const QByteArray &password, const QByteArray &address, bool udp = false);

    // One datagram in the stream: its address (SOCKS style, with the port),
    // length, CRLF, payload.
    static QByteArray packet(const QByteArray &address, QByteArrayView payload);
    // Takes the whole datagrams off the front of `stream` into `payloads`;
    // false when the stream cannot be read as datagrams.
    static bool takePackets(QByteArray &stream, std::vector<QByteArray> &payloads);

    QByteArray start() override { return header_; }
    bool startMayWait() const override { return true; }
    // After its header (which the chain sends) the stream is the payload as it is.
    bool transparent() const override { return true; }
    bool encode(QByteArrayView plain, QByteArray &out) override {
        out += plain;
        return true;
    }
    bool decode(QByteArrayView wire, QByteArray &plain, QByteArray &) override {
        plain += wire;
        return true;
    }

private:
    QByteArray header_;
};

} // namespace kerravo::corepeer
