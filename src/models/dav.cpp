#include "models/dav.h"

#include "models/record.h"
#include "models/secret_protection.h"

#include <QtDebug>

namespace kerravo {

namespace {
struct SealedPasswordCodec : record::Codec<QString> {
    template <typename V> static QString read(const V &v, const char *key) {
        const QString stored = record::Codec<QString>::read(v, key);
        SecretProtection *protection = SecretProtection::instance();
        const auto decoded =
            QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (protection && decoded && !stored.isEmpty())
            if (const auto plain = protection->unprotect(*decoded))
                return QString::fromUtf8(*plain);
        return stored;
    }
    static ordered_json write(const QString &password) {
        if (password.isEmpty())
            return ordered_json("");
        SecretProtection *protection = SecretProtection::instance();
        const QByteArray sealed = protection ? protection->protect(password.toUtf8()) : QByteArray();
        if (sealed.isEmpty()) {
            // Better no password stored than one stored in the clear.
            qWarning().noquote() << "[DAV] ⚠️ 无法保护 WebDAV 密码，密码未保存";
            return ordered_json("");
        }
        return ordered_json(sealed.toBase64().toStdString());
    }
    static QString text(const QString &) { return QStringLiteral("********"); }
};
} // namespace

using record::field;

KERRAVO_RECORD_FIELDS(DAV, field("uri", &DAV::uri, record::required),
                      field("user", &DAV::user, record::required),
                      field<SealedPasswordCodec>("password", &DAV::password, record::required),
                      field("fileName", &DAV::fileName));
KERRAVO_DEFINE_JSON_RECORD(DAV)

} // namespace kerravo
