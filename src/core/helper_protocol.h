#pragma once

// What the client, the helper service and the core agree on. Shared by the
// programs under peers/, so the texts are written once.

#include <QtGlobal>

namespace kerravo::helperprotocol {

// The helper service's default local port.
inline constexpr quint16 defaultPort = 47890;
// The helper answers "/ping" with this text; the client accepts nothing else.
inline constexpr char identity[] = "KerravoHelperService";
// The core reads the one-time secret it must present on the link from this
// environment variable, and clears it before doing anything else.
inline constexpr char secretVariable[] = "KERRAVO_CORE_SECRET";

} // namespace kerravo::helperprotocol
