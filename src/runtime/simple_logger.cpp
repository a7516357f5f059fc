/*
 * Keeps log lines in a buffer and writes them in batches to a text file named after the time it
 * was opened. Lines may be logged before initialize() succeeds: they wait in the buffer until
 * there is a sink to take them. A line is masked, handed to the application's thread if it comes
 * from another, stamped and buffered; a severe level, a full batch, an overdue deadline, the
 * coordinator's timer or the application's exit then flushes it. The buffer has no lock, so once
 * an application object exists it is touched through that object's thread.
 */
#include "runtime/simple_logger.h"
// not catalogue texts: the log file's header lines

#include <QSysInfo>

#include "runtime/documents_folder.h"
#include "runtime/local_time_text.h"
#include "runtime/redact.h"
#include "runtime/timer_coordinator.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <cstdio>

namespace kerravo {

namespace {
// Its own lines go to stderr directly, never through the message handler, so
// that they cannot loop back into the logger.
void printPlain(const QString &text) {
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}
} // namespace

SimpleLogger::SimpleLogger() : SimpleLogger(Options{}) {}

SimpleLogger::SimpleLogger(Options options)
    : clock_(options.clock), coordinator_(options.coordinator),
      documentsDir_(std::move(options.documentsDir)),
      deadline_(options.clock, kFlushInterval, [this] { flush(); }) {}

SimpleLogger::~SimpleLogger() {
    // Closing first writes out what is still buffered while the sink is there to take it.
    close();
    if (initialized_ && coordinator_)
        coordinator_->unregister(QStringLiteral("SimpleLogger.flush"));
}

SimpleLogger &SimpleLogger::instance() {
    static SimpleLogger logger;
    return logger;
}

QString SimpleLogger::levelName(Level level) {
    switch (level) {
    case Level::Info:
        return QStringLiteral("INFO");
    case Level::Warn:
        return QStringLiteral("WARN");
    case Level::Error:
        return QStringLiteral("ERROR");
    case Level::Fatal:
        return QStringLiteral("FATAL");
    }
    return QStringLiteral("INFO");
}

QString SimpleLogger::formatLine(qint64 epochUs, Level level, const QString &tag, const QString &message) {
    return QLatin1Char('[') + localTimeOfDayText(epochUs) + QStringLiteral("] [") + levelName(level) +
           QStringLiteral("] [") + tag + QStringLiteral("] ") + message;
}

// A local time of 2024-05-01T10:20:30.123 gives "app_log_2024-05-01T10-20-30_123.txt"; colons are
// not allowed in Windows file names.
QString SimpleLogger::fileNameFor(qint64 epochUs) {
    QString stamp = localDateTimeText(epochUs, QLatin1Char('T'));
    stamp.replace(QLatin1Char(':'), QLatin1Char('-')).replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("app_log_") + stamp + QStringLiteral(".txt");
}

QString SimpleLogger::documentsDir() const {
    return documentsFolder(documentsDir_);
}

bool SimpleLogger::initialize() {
    // A repeated call changes nothing, while a failed one leaves this flag unset, so it can be
    // tried again with the buffered lines still waiting.
    if (initialized_)
        return true;
    const QString docs = documentsDir();
    if (docs.isEmpty()) {
        printPlain(QStringLiteral("[SimpleLogger] 初始化失败: 找不到文档目录"));
        return false;
    }
    const QString folder = docs + QStringLiteral("/logs");
    if (!makeOwnerOnlyFolder(folder)) {
        printPlain(QStringLiteral("[SimpleLogger] 初始化失败: 无法创建目录 ") + folder);
        return false;
    }
    const qint64 now = clock().nowUs();
    const QString path = folder + QLatin1Char('/') + fileNameFor(now);
    auto file = std::make_unique<QFile>(path);
    if (!openOwnerOnly(*file)) {
        printPlain(QStringLiteral("[SimpleLogger] 初始化失败: ") + file->errorString());
        return false;
    }
    // Set before the header is written, because writeDirect() does nothing without a sink.
    sink_ = std::move(file);
    path_ = path;
    // The header bypasses the buffer, so it stands above lines that were logged before the file
    // opened.
    writeDirect(QStringLiteral("=== 应用日志开始 ==="));
    writeDirect(QStringLiteral("时间: ") + localDateTimeText(now, QLatin1Char(' ')));
    writeDirect(QStringLiteral("平台: ") + QSysInfo::kernelType());
    writeDirect(QStringLiteral("路径: ") + path);
    writeDirect(QString(80, QLatin1Char('=')));

    TimerCoordinator &coordinator = coordinator_ ? *coordinator_ : TimerCoordinator::instance();
    coordinator.registerTimer(
        QStringLiteral("SimpleLogger"), QStringLiteral("flush"), std::chrono::seconds(1), [this] { flush(); },
        true, 3600);
    if (auto *app = QCoreApplication::instance()) {
        // Lines still buffered at exit would otherwise be lost.
        quitWatcher_ = std::make_unique<QObject>();
        // The watcher is the connection's context object, so resetting it in close() also ends
        // this connection.
        QObject::connect(app, &QCoreApplication::aboutToQuit, quitWatcher_.get(), [this] { flush(); });
    }
    initialized_ = true;
    // Lines logged before the file opened wait no longer than a flush interval.
    if (!buffer_.isEmpty())
        deadline_.notePending();
    printPlain(QStringLiteral("[SimpleLogger] 初始化成功: ") + path);
    return true;
}

void SimpleLogger::log(const QString &tag, const QString &message, Level level) {
    // Without an application object there is no thread to hand over to, and the line is appended
    // on the calling one.
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        // The buffer belongs to the UI thread; a worker's line is handed over.
        QMetaObject::invokeMethod(
            app, [this, tag, line = redactSecrets(message), level] { append(tag, line, level); },
            Qt::QueuedConnection);
        return;
    }
    append(tag, redactSecrets(message), level);
}

void SimpleLogger::append(const QString &tag, const QString &message, Level level) {
    try {
        // The stamp is taken here, so a worker's line bears the time it reached the buffer, not
        // the time it was logged.
        buffer_.append(formatLine(clock().nowUs(), level, tag, message));
        // While there is no sink, flush() empties nothing; this cap then bounds the memory by
        // giving up the oldest line.
        if (buffer_.size() > kMaxBufferedLines)
            buffer_.removeFirst();
        if (level == Level::Error || level == Level::Fatal || buffer_.size() > kFlushThreshold ||
            deadline_.overdue()) {
            flush();
        } else if (sink_) {
            deadline_.notePending();
        }
    } catch (const std::exception &e) {
        printPlain(QStringLiteral("[SimpleLogger] 记录失败: ") + QString::fromUtf8(e.what()));
    }
}

void SimpleLogger::flush() {
    if (!sink_ || buffer_.isEmpty())
        return;
    // Line by line, so that a failing write keeps exactly the lines not yet written.
    qsizetype written = 0;
    for (const QString &line : std::as_const(buffer_)) {
        const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
        const qint64 n = sink_->write(bytes);
        // QFile returns -1 on failure or may take fewer bytes than given. With lines A, B and C,
        // if B is cut short, A and B are dropped and C stays; if B fails outright, B and C stay
        // for the next flush.
        if (n != bytes.size()) {
            // A line cut short is not written again, so no part of it is repeated.
            if (n > 0)
                ++written;
            buffer_.remove(0, written);
            printPlain(QStringLiteral("[SimpleLogger] 刷新失败: ") + sink_->errorString());
            return;
        }
        ++written;
    }
    // The sink has taken every line by now, so they leave the buffer even if the flush below
    // fails, which is only reported.
    buffer_.clear();
    deadline_.flushed();
    if (!sink_->flush())
        printPlain(QStringLiteral("[SimpleLogger] 刷新失败: ") + sink_->errorString());
}

void SimpleLogger::writeDirect(const QString &text) {
    if (!sink_)
        return;
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    // Flushed at once, so the header is in the file before any buffered line follows.
    if (sink_->write(bytes) != bytes.size() || !sink_->flush())
        printPlain(QStringLiteral("[SimpleLogger] 直接写入失败: ") + sink_->errorString());
}

// Empty until a file has been opened; the path remains known after close(), which drops only the
// sink.
std::optional<QString> SimpleLogger::currentLogFilePath() const {
    if (!path_)
        return std::nullopt;
    printPlain(QStringLiteral("[SimpleLogger] 当前日志文件: ") + *path_);
    return path_;
}

void SimpleLogger::close() {
    flush();
    // Needed besides the flush() above, which returns before clearing the deadline when nothing is
    // buffered or a write fails.
    deadline_.flushed();
    if (sink_)
        sink_->close();
    sink_.reset();
    quitWatcher_.reset();
}

} // namespace kerravo
