#include "models/dav.h"

#include "models/secret_protection.h"

#include <QtDebug>

namespace kerravo {

using namespace settings_json;

namespace {
QString openPassword(const QString &stored) {
    SecretProtection *protection = SecretProtection::instance();
    const auto decoded =
        QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (protection && decoded && !stored.isEmpty())
        if (const auto plain = protection->unprotect(*decoded))
            return QString::fromUtf8(*plain);
    return stored;
}

QString sealPassword(const QString &password) {
    if (password.isEmpty())
        return {};
    SecretProtection *protection = SecretProtection::instance();
    const QByteArray sealed = protection ? protection->protect(password.toUtf8()) : QByteArray();
    if (sealed.isEmpty()) {
        // Better no password stored than one stored in the clear.
        qWarning().noquote() << "[DAV] ⚠️ 无法保护 WebDAV 密码，密码未保存";
        return {};
    }
    return QString::fromLatin1(sealed.toBase64());
}
} // namespace

ReadResult<DAV> DAV::fromJson(const ordered_json &o) {
    return guarded<DAV>([&] {
        DAV r;
        r.uri = requireText(o, "uri");
        r.user = requireText(o, "user");
        r.password = openPassword(requireText(o, "password"));
        r.fileName = readText(o, "fileName", r.fileName);
        return ReadResult<DAV>(std::move(r));
    });
}

ordered_json DAV::toJson() const {
    return ordered_json{
        {"uri", uri}, {"user", user}, {"password", sealPassword(password)}, {"fileName", fileName}};
}

QString DAV::toString() const {
    return TextForm("DAV")
        .field("uri", uri)
        .field("user", user)
        .field("password", QStringLiteral("********"))
        .field("fileName", fileName)
        .done();
}

} // namespace kerravo
