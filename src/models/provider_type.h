#pragma once

#include <QString>

namespace kerravo {

// Whether a provider's "type" names one the core downloads over HTTP.
// Documents write it in any case ("http", "HTTP"); the client, which gives
// such providers their local files, and the core, which writes them, read it
// the same way.
inline bool isHttpProviderType(const QString &type) {
    return type.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
}

} // namespace kerravo
