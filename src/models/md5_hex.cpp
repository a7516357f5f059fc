/*
 * Runs the text's UTF-8 bytes through Qt's MD5 and hex-encodes the digest.
 */
#include "models/md5_hex.h"

#include <QCryptographicHash>

namespace kerravo {

QString md5Hex(const QString &text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

} // namespace kerravo
