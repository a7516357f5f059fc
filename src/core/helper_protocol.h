#pragma once

// What the client, the helper service and the core agree on. Shared by the
// programs under peers/, so the texts are written once.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QMessageAuthenticationCode>
#include <QStandardPaths>
#include <QString>
#include <QtGlobal>

namespace kerravo::helperprotocol {

// The helper service's default local port.
inline constexpr quint16 defaultPort = 47890;
// The helper answers "/ping" with this text; the client accepts nothing else.
inline constexpr char identity[] = "KerravoHelperService";
// The core reads the one-time secret it must present on the link from this
// environment variable, and clears it before doing anything else.
inline constexpr char secretVariable[] = "KERRAVO_CORE_SECRET";
// Where set, the core's TUN device gets as many queues as this many
// processors would give it; the helper hands it on from its own environment.
inline constexpr char tunQueuesVariable[] = "KERRAVO_TUN_QUEUES";

// The token: hex text, created by the helper when it is installed, in a file
// that only the installing user can read. It never travels: each side proves
// that it holds it by keyed hashes over fresh random values.
inline constexpr int tokenBytes = 32;
inline QString defaultTokenFile() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("Kerravo/helper-token"));
}

// Whoever answers on the helper's port may be another local program. The
// client sends "/ping" with a fresh random challenge; the helper answers with
// a one-time nonce and a proof over both, which only the token's holder can
// make. The client sends nothing secret to a peer that has not proven itself.
inline constexpr char challengeHeader[] = "Kerravo-Challenge";
inline constexpr char nonceHeader[] = "Kerravo-Nonce";
inline constexpr char proofHeader[] = "Kerravo-Proof";
// A proven helper whose core gets the network administration right (which the
// TUN device needs) says so in its "/ping" answer.
inline constexpr char rightsHeader[] = "Kerravo-Rights";
inline constexpr char networkRight[] = "net-admin";
// "/start" and "/stop" carry "Kerravo-HMAC <mac>" here, over the method, the
// path and a nonce the helper issued, with the nonce and the challenge it
// answered in their headers (each nonce is taken once, within a time limit).
inline constexpr char authorizationHeader[] = "Authorization";
inline constexpr char authorizationScheme[] = "Kerravo-HMAC ";
// Challenges and nonces: this many random bytes as lower-case hex.
inline constexpr int nonceBytes = 32;
// The longest body the helper reads; it refuses larger ones from the headers.
inline constexpr qint64 maxBodyBytes = 64 * 1024;
// The core's secret travels to the helper sealed by a pad only the token's
// holder can compute, so it is no longer than one pad.
inline constexpr int maxSecretBytes = 32;

inline QByteArray keyedHash(const QByteArray &token, const QByteArray &message) {
    return QMessageAuthenticationCode::hash(message, token, QCryptographicHash::Sha256);
}
// The helper's answer to `challenge`, binding the nonce it hands out with it.
inline QByteArray pingProof(const QByteArray &token, const QByteArray &challenge, const QByteArray &nonce) {
    return keyedHash(token, "kerravo-helper-ping\n" + challenge + '\n' + nonce).toHex();
}
inline QByteArray requestMac(const QByteArray &token, const QByteArray &method, const QByteArray &path,
                             const QByteArray &nonce) {
    return keyedHash(token, "kerravo-helper-request\n" + method + '\n' + path + '\n' + nonce).toHex();
}
// XOR with a pad made from the token and the request's nonce: sealing and
// opening are the same step. Empty when `data` is longer than a pad.
inline QByteArray sealSecret(const QByteArray &token, const QByteArray &nonce, const QByteArray &data) {
    const QByteArray pad = keyedHash(token, "kerravo-core-secret\n" + nonce);
    if (data.size() > pad.size())
        return {};
    QByteArray out = data;
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ pad[i]);
    return out;
}
// Equal texts, compared in time independent of where they differ.
inline bool sameBytes(const QByteArray &a, const QByteArray &b) {
    if (a.size() != b.size() || a.isEmpty())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}
inline bool isNonceText(const QByteArray &text) {
    if (text.size() != 2 * nonceBytes)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace kerravo::helperprotocol
