#pragma once

#include "models/settings_json.h"

namespace kerravo {

// A WebDAV backup location. The password never sits in the stored form in
// the clear: it is sealed by the installed SecretProtection and base64-encoded.
struct DAV {
    QString uri;
    QString user;
    QString password;
    QString fileName = QStringLiteral("backup.zip");

    bool operator==(const DAV &) const = default;

    // A stored password that does not open as a sealed value is taken as a
    // plain password (older stores).
    static ReadResult<DAV> fromJson(const ordered_json &object);
    ordered_json toJson() const;
    // The password shows as asterisks.
    QString toString() const;
};

} // namespace kerravo
