#pragma once

#include "stream_codec.h"

namespace kerravo::corepeer {

// Trojan inside TLS: the hex SHA-224 of the password, CRLF, CONNECT and the
// destination, CRLF, then the stream as it is.
class TrojanCodec final : public StreamCodec {
public:
    TrojanCodec(const QByteArray &password, const QByteArray &address);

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
