#pragma once

// Texts for log lines and messages, written once here: an exception's text
// and a flag as "true"/"false".

#include <QString>

#include <exception>

namespace kerravo {

inline QString errorText(const std::exception &e) {
    return QString::fromUtf8(e.what());
}

// What an exception pointer holds; "unknown error" for what is not an
// exception.
inline QString errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

inline QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace kerravo
