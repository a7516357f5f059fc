#pragma once

#include "models/record_base.h"

namespace kerravo {

// A WebDAV backup location. The password never sits in the stored form in
// the clear: it is sealed by the installed SecretProtection and base64-encoded;
// a stored value that does not open as a sealed one is taken as a plain
// password (older stores). The text form shows the password as asterisks.
struct DAV {
    QString uri;
    QString user;
    QString password;
    QString fileName = QStringLiteral("backup.zip");

    KERRAVO_JSON_RECORD(DAV);
};

} // namespace kerravo
