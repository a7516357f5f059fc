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

// Where the application lines (appLine, runtime/log.h) go besides the log
// file: the application controller's addLog, once the controller exists.
class AppLogger {
public:
    using Sink = std::function<void(const AppLogRecord &)>;

    static AppLogger &instance();

    void setSink(Sink sink) { sink_ = std::move(sink); }
    bool hasSink() const { return static_cast<bool>(sink_); }
    // Hands the record to the sink, if any; never fails its caller.
    void deliver(const AppLogRecord &record);

private:
    Sink sink_;
};

} // namespace kerravo
