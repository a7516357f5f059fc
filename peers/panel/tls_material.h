#pragma once

// A certificate authority made on the spot and a server certificate it signs for
// 127.0.0.1 and localhost, so the local panel can serve HTTPS that a client
// verifies against that one CA.

#include <QByteArray>
#include <QString>

#include <optional>

namespace kerravo::panel {

struct TlsMaterial {
    QByteArray caCertificatePem;
    QByteArray serverCertificatePem;
    QByteArray serverKeyPem;
};

// Makes a fresh CA and server certificate; nothing on error (with the reason in *error).
std::optional<TlsMaterial> makeTlsMaterial(QString *error);

} // namespace kerravo::panel
