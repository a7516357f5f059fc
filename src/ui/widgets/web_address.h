#pragma once

// The one rule for addresses from the panel that reach the system's browser
// or are loaded as pictures.

#include <QString>

namespace kerravo {

// An absolute https or http address with a host.
bool isOpenableWebUrl(const QString &text);

} // namespace kerravo
