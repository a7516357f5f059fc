#pragma once

#include <QString>

namespace kerravo {

// Whether an error text tells of the link to the core or the network going
// away ("EOF", "end of file", "socket done") rather than of a fault worth
// showing. Such failures are retried or logged quietly, never shown.
bool isNetworkFailureText(const QString &text);

} // namespace kerravo
