#pragma once

#include <QString>

namespace kerravo {

// The MD5 digest of a text's UTF-8 bytes as 32 lower-case hexadecimal
// digits; it names provider files.
QString md5Hex(const QString &text);

} // namespace kerravo
