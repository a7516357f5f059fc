#pragma once

#include "models/enums.h"
#include "services/panel/http_types.h"

#include <QString>

namespace kerravo {

// "NetworkErrorType." followed by the value's name.
QString networkErrorTypeText(NetworkErrorType type);

struct NetworkErrorInfo {
    NetworkErrorType kind = NetworkErrorType::unknown;
    QString userMessage;
    QString detail;
    bool operator==(const NetworkErrorInfo &) const = default;
};

// A failure that is not an error of the HTTP client: the name of its type and
// its text form (e.g. "TimeoutException", "TimeoutException after 0:00:08").
struct OtherError {
    QString typeName;
    QString text;
};

NetworkErrorInfo classifyHttpClientError(const HttpError &error);
NetworkErrorInfo classifyNetworkError(const OtherError &error);
inline NetworkErrorInfo classifyNetworkError(const HttpError &error) {
    return classifyHttpClientError(error);
}

// The user text of a failed panel request: the answer's own "message" when it
// has one, else the classified text, with the hint to switch networks for the
// kinds that point to blocking.
QString describeHttpClientError(const HttpError &error);
QString describeHttpClientError(const OtherError &error);
// The classified text with the hint where the kind asks for it.
QString withSwitchNetworkHint(const NetworkErrorInfo &info);

} // namespace kerravo
