#pragma once

#include "runtime/framework_error.h"
#include "runtime/simple_logger.h"

#include <QString>
#include <QtGlobal>

namespace kerravo {

// Routes every line of Qt's message handler (the debug print hook: qDebug,
// qInfo, qWarning, ...) into the application log file, filed under its
// bracketed tag, and installs the first framework error hook and the handler
// of uncaught exceptions. The console still gets every line, redacted.
class GlobalLogger {
public:
    struct RoutedLine {
        QString tag;
        QString message;
        SimpleLogger::Level level = SimpleLogger::Level::Info;
        bool operator==(const RoutedLine &) const = default;
    };

    explicit GlobalLogger(SimpleLogger &logger);
    ~GlobalLogger(); // puts the previous message handler back
    GlobalLogger(const GlobalLogger &) = delete;
    GlobalLogger &operator=(const GlobalLogger &) = delete;

    static GlobalLogger &instance();

    void initialize();
    bool isInitialized() const { return initialized_; }

    // "[TAG] rest" → tag, trimmed rest, level from the rest's start
    // ("ERROR"/"❌" error, "WARNING"/"⚠️" warn); anything else goes whole under "App".
    static RoutedLine parseLine(const QString &line);
    void routeLine(const QString &line);

    // Writes to the console as the handler before this one would, bypassing the file.
    void printToConsole(const QString &text);

private:
    static void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    void route(const QString &safeLine, QtMsgType type);
    void onFrameworkError(const FrameworkErrorDetails &details);

    SimpleLogger &logger_;
    bool initialized_ = false;
    QtMessageHandler previous_ = nullptr;
};

} // namespace kerravo
