#pragma once

// The one rule for addresses from the panel that reach the system's browser
// or are loaded as pictures.

#include <QString>

namespace kerravo {

// An absolute https or http address with a host.
bool isOpenableWebUrl(const QString &text);

// Opens a web address in the system's browser; any other address is not
// opened. Whether the browser took it.
bool openWebUrl(const QString &url);

// Puts the text on the system's clipboard.
void copyToClipboard(const QString &text);

} // namespace kerravo
