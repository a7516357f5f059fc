#include "trojan_outbound.h"

#include "crypto.h"

namespace kerravo::corepeer {

TrojanCodec::TrojanCodec(const QByteArray &password, const QByteArray &address) {
    header_ = crypto::sha224(password).toHex() + "\r\n" + char(0x01) + address + "\r\n";
}

} // namespace kerravo::corepeer
