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

} // namespace kerravo
