#pragma once

#include "models/secret_protection.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace kerravo {

// Protected storage for secrets: values that must never sit in the preferences
// file in the clear (the WebDAV password inside the stored configuration, the
// panel session token, a saved login password). Besides sealing values in
// place (SecretProtection) it keeps named secrets of its own.
class SecretStore : public SecretProtection {
public:
    // Nothing when the secret is not stored or cannot be opened.
    virtual QCoro::Task<std::optional<QString>> readSecret(QString key) = 0;
    virtual QCoro::Task<bool> writeSecret(QString key, QString value) = 0;
    // True when the secret is gone afterwards (also when it never existed).
    virtual QCoro::Task<bool> removeSecret(QString key) = 0;
};

// Opens this machine's secret store for the application home and installs it
// as the process-wide SecretProtection; nullptr when none can be opened. Run
// it before the stored configuration is loaded, so sealed values open. The
// store lives for the process.
QCoro::Task<SecretStore *> installPlatformSecretStore(QString homeDir);

} // namespace kerravo
