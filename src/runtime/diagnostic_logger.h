#pragma once

#include "runtime/clock.h"
#include "runtime/framework_error.h"

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <optional>

namespace kerravo {

class TimerCoordinator;

// Severity of a diagnostic entry (not the core's log level).
enum class DiagnosticLogLevel { info, warning, error };

struct DiagnosticLogEntry {
    qint64 timestampUs = 0; // wall clock
    QString tag;
    QString message;
    DiagnosticLogLevel level = DiagnosticLogLevel::info;
    QString stackTrace; // only for errors; empty when none

    static QString levelName(DiagnosticLogLevel level);
    // "[HH:mm:ss.zzz] [LEVEL] [tag] message"
    QString lineForm() const;
    // The line form and, when there is one, "\n" and the stack trace.
    QString fullForm() const;
    bool operator==(const DiagnosticLogEntry &) const = default;
};

// The diagnostic log: a bounded list of entries, a file under <documents>/logs
// that receives warnings and errors at once (unbuffered, so that the errors
// before a crash are on disk), a hang watchdog, and the
// diagnostic report saved on every framework error.
class DiagnosticLogger {
public:
    struct Options {
        Clock *clock = nullptr;                  // nullptr: the process-wide clock at each use
        TimerCoordinator *coordinator = nullptr; // nullptr: the process-wide coordinator
        QString documentsDir;                    // empty: the user's documents folder
    };

    static constexpr int kMaxEntries = 1000;
    static constexpr int kReportEntries = 50;
    // A tick later than this means the UI thread did not run.
    static constexpr qint64 kHangThresholdUs = 3'000'000;
    static constexpr qint64 kHangReportSpacingUs = 10'000'000;

    DiagnosticLogger();
    explicit DiagnosticLogger(Options options);
    ~DiagnosticLogger();
    DiagnosticLogger(const DiagnosticLogger &) = delete;
    DiagnosticLogger &operator=(const DiagnosticLogger &) = delete;

    static DiagnosticLogger &instance();

    void log(const QString &tag, const QString &message, DiagnosticLogLevel level = DiagnosticLogLevel::info);
    void initialize();
    void flush();
    void checkLogFile();
    std::optional<QString> ensureLogFilePath();
    void watchdogTick();
    void checkHang();
    void onFrameworkError(const FrameworkErrorDetails &details);
    QString buildReport() const;
    void saveReport(const QString &text);
    QString fullText() const;
    QStringList listLogFiles() const;
    QList<DiagnosticLogEntry> entriesSnapshot() const;
    void enterDeepBackground();
    void exitDeepBackground();

    bool isInitialized() const { return initialized_; }
    bool isPaused() const { return paused_; }
    std::optional<QString> currentFilePath() const { return path_; }

private:
    Clock &clock() const { return clock_ ? *clock_ : Clock::instance(); }
    TimerCoordinator &coordinator() const;
    QString documentsDir() const;
    QString logsDir() const { return documentsDir() + QStringLiteral("/logs"); }
    void append(DiagnosticLogEntry entry);
    void writeToFile(const DiagnosticLogEntry &entry);
    void createLogFile();
    void closeSink();
    void registerRunningJobs();
    void reportHang(qint64 elapsedUs);

    Clock *clock_ = nullptr;
    TimerCoordinator *coordinator_ = nullptr;
    QString documentsDir_;
    std::deque<DiagnosticLogEntry> entries_;
    std::optional<QString> path_;
    std::unique_ptr<QFile> sink_;
    std::optional<qint64> lastLogUs_;
    std::optional<qint64> lastHangReportUs_;
    bool initialized_ = false;
    bool paused_ = false;
    bool needsReinit_ = false;
    int droppedFrames_ = 0;
    int longTasks_ = 0;
    int memoryWarnings_ = 0;
    ClockTimer hangCheck_;
    ClockTimer counterReset_;
};

// The call other parts use: log on the process-wide diagnostic logger.
void diagnosticLog(const QString &tag, const QString &message,
                   DiagnosticLogLevel level = DiagnosticLogLevel::info);

} // namespace kerravo
