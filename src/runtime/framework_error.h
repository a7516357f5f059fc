#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace kerravo {

// What the application knows of an error nobody handled: an exception that
// escaped to the top, or a QML error the engine reported.
struct FrameworkErrorDetails {
    QString exception;  // the error's text
    QString stackTrace; // empty when none is known
    QString library;    // where it came from ("QML", "C++")
    bool operator==(const FrameworkErrorDetails &) const = default;
};

// The log tag of these errors: the name of the error-details type.
inline const QString kFrameworkErrorTag = QStringLiteral("FrameworkErrorDetails");

// The one place uncaught errors end. The loggers replace the hook in turn
// (the global logger's, then the diagnostic logger's, which stays); the UI
// layer reports QML errors here, and the terminate handler reports exceptions
// that escaped.
class FrameworkErrorHook {
public:
    using Hook = std::function<void(const FrameworkErrorDetails &)>;

    // `owner` lets a hook's object remove it when it goes (clear), unless
    // another has replaced it since.
    static void set(Hook hook, const void *owner = nullptr);
    static void clear(const void *owner);
    static bool isSet();
    // Hands the details to the installed hook; without one they go to stderr.
    static void report(const FrameworkErrorDetails &details);

    // Details of an exception (text from std::exception::what, else "unknown error").
    static FrameworkErrorDetails fromException(std::exception_ptr error, const QString &library);

    // Installs a std::terminate handler that reports the exception in flight
    // to the hook, runs `beforeAbort` (the loggers flush their files), then
    // ends the process as the previous handler would. Only the first call acts.
    static void installTerminateHandler(std::function<void()> beforeAbort);
};

} // namespace kerravo
