/*
 * Keeps one process-wide pointer: setInstance overwrites it, and instance returns it without
 * taking ownership.
 */
#include "models/secret_protection.h"

namespace kerravo {

namespace {
SecretProtection *installed = nullptr;
}

SecretProtection *SecretProtection::instance() {
    return installed;
}

void SecretProtection::setInstance(SecretProtection *protection) {
    installed = protection;
}

} // namespace kerravo
