#pragma once

#include <QString>

#include "runtime/log_text.h"

#include <stdexcept>

namespace kerravo {

// The failure of a profile operation, carrying the text the caller passes on
// to the user or the log.
class ProfileError : public std::runtime_error {
public:
    explicit ProfileError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// The panel answered that the user's plan serves nothing (expired, out of
// traffic or banned): no other address would change that, and nothing stored
// is replaced.
class PlanUnavailableError : public ProfileError {
public:
    using ProfileError::ProfileError;
};

} // namespace kerravo
