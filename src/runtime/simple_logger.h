#pragma once

#include "runtime/clock.h"
#include "runtime/flush_deadline.h"

#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace kerravo {

class TimerCoordinator;

// The application log file: one file per run under <documents>/logs, written by
// appending from a line buffer that is flushed every second, at once for errors,
// when it grows past 100 lines, when its oldest line is older than a second, and
// when the application quits.
class SimpleLogger {
public:
    enum class Level { Info, Warn, Error, Fatal };

    struct Options {
        Clock *clock = nullptr;                  // nullptr: the process-wide clock at each use
        TimerCoordinator *coordinator = nullptr; // nullptr: the process-wide coordinator
        QString documentsDir;                    // empty: the user's documents folder
    };

    static constexpr int kFlushThreshold = 100;
    // Lines kept while no file can be opened; the oldest go first beyond it.
    static constexpr int kMaxBufferedLines = 10000;
    static constexpr std::chrono::milliseconds kFlushInterval{1000};

    SimpleLogger();
    explicit SimpleLogger(Options options);
    ~SimpleLogger(); // writes what is still buffered
    SimpleLogger(const SimpleLogger &) = delete;
    SimpleLogger &operator=(const SimpleLogger &) = delete;

    static SimpleLogger &instance();
    static QString levelName(Level level);
    // "[HH:mm:ss.zzz] [LEVEL] [tag] message"
    static QString formatLine(qint64 epochUs, Level level, const QString &tag, const QString &message);
    // "app_log_<stamp>.txt" for a start at `epochUs`.
    static QString fileNameFor(qint64 epochUs);

    // Opens the file, writes the header and registers the flush job. Returns
    // whether the logger is initialised; a failure leaves it to a later call.
    bool initialize();
    void log(const QString &tag, const QString &message, Level level);
    void info(const QString &tag, const QString &message) { log(tag, message, Level::Info); }
    void error(const QString &tag, const QString &message) { log(tag, message, Level::Error); }
    void flush();
    void writeDirect(const QString &text);
    // Prints and returns the file's path when there is a file.
    std::optional<QString> currentLogFilePath() const;
    // Writes out the buffer and closes the file (the application is ending).
    void close();

    bool isInitialized() const { return initialized_; }
    qsizetype bufferedLines() const { return buffer_.size(); }

private:
    friend class GlobalLogger;
    // `message` has already been redacted.
    void append(const QString &tag, const QString &message, Level level);
    Clock &clock() const { return clock_ ? *clock_ : Clock::instance(); }
    QString documentsDir() const;

    Clock *clock_ = nullptr;
    TimerCoordinator *coordinator_ = nullptr;
    QString documentsDir_;
    std::optional<QString> path_;
    std::unique_ptr<QFile> sink_;
    QStringList buffer_;
    bool initialized_ = false;
    FlushDeadline deadline_;
    std::unique_ptr<QObject> quitWatcher_;
};

} // namespace kerravo
