/*
 * Sends Qt's log messages and uncaught framework errors to the file logger while still passing
 * them to the console. After initialize, each message is redacted, split into tag, text and level,
 * appended to the logger, and then given to the handler installed before. Messages from other
 * threads are queued to the application's thread first. The static handler finds its object
 * through a global pointer, which the destructor clears.
 */
#include "runtime/global_logger.h"
// not catalogue texts: log lines

#include "runtime/redact.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

namespace kerravo {

namespace {
GlobalLogger *active = nullptr;
// Set while a message is being routed, so a message logged by the logger itself on that thread
// goes only to the console instead of recursing. Being per thread, it doesn't suppress other
// threads' messages.
thread_local bool routing = false;
} // namespace

GlobalLogger::GlobalLogger(SimpleLogger &logger) : logger_(logger) {}

GlobalLogger::~GlobalLogger() {
    FrameworkErrorHook::clear(this);
    if (active == this) {
        qInstallMessageHandler(previous_);
        active = nullptr;
    }
}

GlobalLogger &GlobalLogger::instance() {
    static GlobalLogger logger(SimpleLogger::instance());
    return logger;
}

void GlobalLogger::initialize() {
    if (initialized_)
        return;
    initialized_ = true;
    active = this;
    previous_ = qInstallMessageHandler(&GlobalLogger::messageHandler);
    FrameworkErrorHook::set([this](const FrameworkErrorDetails &details) { onFrameworkError(details); },
                            this);
    // Captures nothing and looks up the active logger when it runs, because the terminate handler
    // can outlive this object.
    FrameworkErrorHook::installTerminateHandler([] {
        if (active)
            active->logger_.flush();
    });
    logger_.info(QStringLiteral("GlobalLogger"), QStringLiteral("全局日志系统已初始化"));
}

GlobalLogger::RoutedLine GlobalLogger::parseLine(const QString &line) {
    RoutedLine out;
    const qsizetype close = line.indexOf(QLatin1Char(']'));
    // "[DNS] WARNING slow" becomes tag "DNS", message "WARNING slow" and level Warn; the level
    // word stays in the message. A line with no closing bracket falls through to "App".
    if (line.startsWith(QLatin1Char('[')) && close > 0) {
        out.tag = line.mid(1, close - 1);
        out.message = line.mid(close + 1).trimmed();
        if (out.message.startsWith(QStringLiteral("ERROR")) || out.message.startsWith(QStringLiteral("❌")))
            out.level = SimpleLogger::Level::Error;
        else if (out.message.startsWith(QStringLiteral("WARNING")) ||
                 out.message.startsWith(QStringLiteral("⚠️")))
            out.level = SimpleLogger::Level::Warn;
        return out;
    }
    out.tag = QStringLiteral("App");
    out.message = line;
    return out;
}

void GlobalLogger::routeLine(const QString &line) {
    // route expects text that is already redacted, so it is done here.
    route(redactSecrets(line), QtDebugMsg);
}

void GlobalLogger::route(const QString &safeLine, QtMsgType type) {
    try {
        RoutedLine routed = parseLine(safeLine);
        // Qt ends the process after a fatal message: write everything out now.
        if (type == QtFatalMsg)
            routed.level = SimpleLogger::Level::Fatal;
        logger_.append(routed.tag, routed.message, routed.level);
    } catch (...) {
        // The print hook's callers never see a logging failure.
    }
}

void GlobalLogger::printToConsole(const QString &text) {
    if (previous_) {
        previous_(QtInfoMsg, QMessageLogContext(), text);
        return;
    }
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

void GlobalLogger::messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    GlobalLogger *self = active;
    // Redacted once, before the paths split, so the file and the console get the same text.
    const QString safe = redactSecrets(message);
    if (self && !routing) {
        routing = true;
        QCoreApplication *app = QCoreApplication::instance();
        // Without an application object there is no event loop to queue to, so the line is routed
        // directly.
        if (app && QThread::currentThread() != app->thread()) {
            // The logger lives on the UI thread; lines from workers are handed over.
            QMetaObject::invokeMethod(
                app,
                [safe, type] {
                    // Looked up again because the logger may be gone by the time the queued call
                    // runs.
                    if (active)
                        active->route(safe, type);
                },
                Qt::QueuedConnection);
        } else {
            self->route(safe, type);
        }
        routing = false;
    }
    QtMessageHandler previous = self ? self->previous_ : nullptr;
    if (previous)
        previous(type, context, safe);
    else
        std::fprintf(stderr, "%s\n", safe.toUtf8().constData());
}

void GlobalLogger::onFrameworkError(const FrameworkErrorDetails &details) {
    logger_.error(kFrameworkErrorTag, details.exception);
    if (!details.stackTrace.isEmpty())
        logger_.info(kFrameworkErrorTag, QStringLiteral("Stack: ") + details.stackTrace);
    // Calls the earlier handler directly; going through qDebug would bring the error back to
    // messageHandler and file it twice.
    printToConsole(kFrameworkErrorTag + QStringLiteral(": ") + redactSecrets(details.exception));
}

} // namespace kerravo
