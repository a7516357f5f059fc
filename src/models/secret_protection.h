#pragma once

#include <QByteArray>

#include <optional>

namespace kerravo {

// Protects short secrets at rest (the per-user data protection of the
// platform). Records that carry a secret in their stored form, such as the
// WebDAV password, seal it through the installed instance; the platform layer
// installs its backend at start-up and tests install a fake.
class SecretProtection {
public:
    virtual ~SecretProtection() = default;

    // Seals `plain`; an empty result means the secret could not be protected.
    virtual QByteArray protect(const QByteArray &plain) = 0;
    // Opens a sealed value; nothing when it is not one of ours or was changed.
    virtual std::optional<QByteArray> unprotect(const QByteArray &sealed) = 0;

    // The process-wide instance, or nullptr while none is installed.
    static SecretProtection *instance();
    // The caller keeps ownership; nullptr uninstalls.
    static void setInstance(SecretProtection *protection);
};

} // namespace kerravo
