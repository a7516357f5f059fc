#pragma once

// What the client, the helper service and the core agree on. Shared by the
// programs under peers/, so the texts are written once.

#include <QDir>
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

// The helper accepts "/start" and "/stop" only with the per-install token in
// this header, as "Bearer <token>".
inline constexpr char tokenHeader[] = "Authorization";
// The token: hex text, created by the helper when it is installed, in a file
// that only the installing user can read.
inline constexpr int tokenBytes = 32;
inline QString defaultTokenFile() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("Kerravo/helper-token"));
}

} // namespace kerravo::helperprotocol
