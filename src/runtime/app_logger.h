#pragma once

#include <QString>

#include <functional>

namespace kerravo {

// One line of the application for the in-memory log list of the logs page.
struct AppLogRecord {
    QString level;    // the core log level's text: "debug", "info", "warning", "error"
    QString payload;  // "[APP] " + message
    QString dateTime; // local "yyyy-MM-dd HH:mm:ss"
    bool operator==(const AppLogRecord &) const = default;
};

// Writes the "[APP] " lines: through the debug print hook into the log file,
// and, once the application controller exists, into the log list.
class AppLogger {
public:
    // The application controller's addLog; empty until the controller exists.
    using Sink = std::function<void(const AppLogRecord &)>;

    static AppLogger &instance();

    void setSink(Sink sink) { sink_ = std::move(sink); }
    bool hasSink() const { return static_cast<bool>(sink_); }
    void log(const QString &message, const QString &level = QStringLiteral("info"));

private:
    Sink sink_;
};

} // namespace kerravo
