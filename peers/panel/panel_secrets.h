#pragma once

// Password hashes (PBKDF2-SHA256 with a random salt), tokens and e-mail codes.

#include "panel_values.h"

#include <string>

namespace kerravo::panel {

// `bytes` random bytes from the system's generator, as lower-case hex.
std::string randomHex(int bytes);
std::string randomDigits(int count);
// "pbkdf2-sha256$<iterations>$<salt hex>$<key hex>" over a fresh salt.
std::string newPasswordHash(const std::string &password);
// Whether the user's stored "password_hash" is that of `password`.
bool passwordMatches(const Json &user, const std::string &password);

} // namespace kerravo::panel
