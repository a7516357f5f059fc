#pragma once

#include "models/record_base.h"

namespace kerravo {

// A WebDAV backup location. The password is a secret field: the record holds
// it plain, the preferences store seals it at rest (see
// models/record_secrets.h), and a sealed value that does not open is never
// taken as the password. The text form shows the password as asterisks.
struct DAV {
    QString uri;
    QString user;
    QString password;
    QString fileName = QStringLiteral("backup.zip");

    KERRAVO_JSON_RECORD(DAV);
};

} // namespace kerravo
