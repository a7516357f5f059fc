/*
 * Keeps recent log entries in memory, writes warnings and errors to a file as well, and saves a
 * report when a framework error arrives. Entries are kept from the start, but nothing reaches a
 * file until initialize has opened one and registered the coordinator jobs: one flushes, one looks
 * for late ticks, one replaces a lost or failing file. A failed write only sets a flag, which the
 * file check picks up later. Deep background stops the file check, silences the watchdog and
 * flushes less often.
 */
#include "runtime/diagnostic_logger.h"
#include "runtime/log.h"
// not catalogue texts: the diagnostic log file and its report are log texts

#include "runtime/documents_folder.h"
#include "runtime/local_time_text.h"
#include "runtime/redact.h"
#include "runtime/stack_trace.h"
#include "runtime/timer_coordinator.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSysInfo>

namespace kerravo {

namespace {
const QString kOwner = QStringLiteral("DiagnosticLogger");
const QString kTag = QStringLiteral("DiagnosticLogger");

void print(const QString &text) {
    debugLine(text);
}
} // namespace

QString DiagnosticLogEntry::levelName(DiagnosticLogLevel level) {
    switch (level) {
    case DiagnosticLogLevel::info:
        return QStringLiteral("INFO");
    case DiagnosticLogLevel::warning:
        return QStringLiteral("WARNING");
    case DiagnosticLogLevel::error:
        return QStringLiteral("ERROR");
    }
    // Reached only by a value outside the enum, which then reads as INFO.
    return QStringLiteral("INFO");
}

QString DiagnosticLogEntry::lineForm() const {
    return QLatin1Char('[') + localTimeOfDayText(timestampUs) + QStringLiteral("] [") + levelName(level) +
           QStringLiteral("] [") + tag + QStringLiteral("] ") + message;
}

QString DiagnosticLogEntry::fullForm() const {
    return stackTrace.isEmpty() ? lineForm() : lineForm() + QLatin1Char('\n') + stackTrace;
}

DiagnosticLogger::DiagnosticLogger() : DiagnosticLogger(Options{}) {}

DiagnosticLogger::DiagnosticLogger(Options options)
    : clock_(options.clock), coordinator_(options.coordinator),
      documentsDir_(std::move(options.documentsDir)), hangCheck_(options.clock),
      counterReset_(options.clock) {}

DiagnosticLogger::~DiagnosticLogger() {
    FrameworkErrorHook::clear(this);
    closeSink();
    if (initialized_ && coordinator_) {
        for (const char *job : {"flush", "watchdog", "fileChecker", "flush_deep"})
            coordinator_->unregister(kOwner + QLatin1Char('.') + QLatin1String(job));
    }
}

DiagnosticLogger &DiagnosticLogger::instance() {
    static DiagnosticLogger logger;
    return logger;
}

void diagnosticLog(const QString &tag, const QString &message, DiagnosticLogLevel level) {
    DiagnosticLogger::instance().log(tag, message, level);
}

TimerCoordinator &DiagnosticLogger::coordinator() const {
    return coordinator_ ? *coordinator_ : TimerCoordinator::instance();
}

QString DiagnosticLogger::documentsDir() const {
    return documentsFolder(documentsDir_);
}

void DiagnosticLogger::append(DiagnosticLogEntry entry) {
    entries_.push_back(std::move(entry));
    // The oldest entries make room for new ones. Info entries are not written to the log file, so
    // one that drops out here is in neither place.
    while (entries_.size() > std::size_t(kMaxEntries))
        entries_.pop_front();
}

void DiagnosticLogger::log(const QString &tag, const QString &message, DiagnosticLogLevel level) {
    DiagnosticLogEntry entry;
    entry.timestampUs = clock().nowUs();
    entry.tag = tag;
    // Redacted before the entry is written or stored, so the file, the reports and the snapshots
    // all carry the same redacted message.
    entry.message = redactSecrets(message);
    entry.level = level;
    // The trace reaches the log file through fullForm; reports use lineForm and leave it out.
    if (level == DiagnosticLogLevel::error)
        entry.stackTrace = currentStackTrace();
    const bool toFile = level != DiagnosticLogLevel::info;
    // Has to come before append, which moves the entry away.
    if (toFile)
        writeToFile(entry);
    append(std::move(entry));
    lastLogUs_ = clock().monotonicUs();
}

void DiagnosticLogger::writeToFile(const DiagnosticLogEntry &entry) {
    // Without an open file the entry is still kept in memory, since log appends it after this
    // call.
    if (!sink_)
        return;
    // One write per entry, so that an entry is never split between two files.
    const QByteArray bytes = (entry.fullForm() + QLatin1Char('\n')).toUtf8();
    // A short write counts as a failure too. The sink stays in place here; the flag makes the next
    // checkLogFile replace it. The message goes to print because a warning sent through log would
    // come straight back to this write.
    if (sink_->write(bytes) != bytes.size()) {
        print(QStringLiteral("[DiagnosticLogger] 写入文件失败: ") + sink_->errorString());
        needsReinit_ = true;
    }
}

void DiagnosticLogger::initialize() {
    if (initialized_)
        return;
    // Opened before the error hook is set, so that the first framework error finds the file ready
    // if it could be created.
    createLogFile();
    registerRunningJobs();
    FrameworkErrorHook::set([this](const FrameworkErrorDetails &details) { onFrameworkError(details); },
                            this);
    initialized_ = true;
    log(kTag, QStringLiteral("诊断日志系统初始化完成"));
}

void DiagnosticLogger::registerRunningJobs() {
    TimerCoordinator &c = coordinator();
    c.registerTimer(
        kOwner, QStringLiteral("flush"), std::chrono::seconds(30), [this] { flush(); }, true, 120);
    c.registerTimer(
        kOwner, QStringLiteral("watchdog"), std::chrono::seconds(5), [this] { watchdogTick(); }, true, 720);
    c.registerTimer(
        kOwner, QStringLiteral("fileChecker"), std::chrono::seconds(30), [this] { checkLogFile(); }, false,
        120);
}

void DiagnosticLogger::createLogFile() {
    const QString docs = documentsDir();
    const QString folder = logsDir();
    // The name carries local time to the second, so a file recreated within the same second gets
    // the same path; the existence test below then keeps it from being announced as new.
    const QString path = folder + QStringLiteral("/diagnostic_") +
                         localTimeText(clock().nowUs(), QStringLiteral("yyyyMMdd_HHmmss")) +
                         QStringLiteral(".log");
    // A failure empties sink_ and path_ together, so later writes are skipped and no path is given
    // out for a file that is not in use.
    auto fail = [this](const QString &error) {
        print(QStringLiteral("[DiagnosticLogger] 创建日志文件失败: ") + error);
        sink_.reset();
        path_.reset();
    };
    if (docs.isEmpty())
        return fail(QStringLiteral("找不到文档目录"));
    const bool folderExisted = QDir(folder).exists();
    if (!makeOwnerOnlyFolder(folder))
        return fail(QStringLiteral("无法创建目录 ") + folder);
    if (!folderExisted)
        print(QStringLiteral("[DiagnosticLogger] 创建日志目录: ") + folder);
    const bool existed = QFileInfo::exists(path);
    auto file = std::make_unique<QFile>(path);
    // Unbuffered, so an entry is handed to the system by its single write and does not wait in a
    // Qt buffer that a crash would lose.
    if (!openOwnerOnly(*file, QIODevice::Unbuffered))
        return fail(file->errorString());
    if (!existed)
        print(QStringLiteral("[DiagnosticLogger] 创建日志文件: ") + path);
    const QString header = QStringLiteral("=== 诊断日志开始 ===\n时间: ") +
                           localDateTimeText(clock().nowUs(), QLatin1Char('T')) + QStringLiteral("\n设备: ") +
                           QSysInfo::kernelType() + QLatin1Char('\n') + QString(60, QLatin1Char('=')) +
                           QLatin1Char('\n');
    const QByteArray bytes = header.toUtf8();
    // The file becomes the sink only after its header is written, so no entry can come before the
    // header.
    if (file->write(bytes) != bytes.size() || !file->flush())
        return fail(file->errorString());
    sink_ = std::move(file);
    path_ = path;
    print(QStringLiteral("[DiagnosticLogger] 日志文件准备就绪: ") + path);
}

void DiagnosticLogger::closeSink() {
    // sink_ still points at the closed file afterwards; callers that go on logging must reset it
    // before they open another.
    if (sink_) {
        sink_->flush();
        sink_->close();
    }
}

void DiagnosticLogger::flush() {
    if (sink_ && !sink_->flush())
        print(QStringLiteral("[DiagnosticLogger] 刷新失败: ") + sink_->errorString());
}

void DiagnosticLogger::checkLogFile() {
    if (paused_)
        return;
    // A failed write forces a new file even if the old one still exists. The flag is cleared
    // first, so that a failed write to the new file can set it again.
    if (needsReinit_) {
        needsReinit_ = false;
        print(QStringLiteral("[DiagnosticLogger] 需要重新初始化日志文件"));
        closeSink();
    } else {
        if (!path_ || QFileInfo::exists(*path_))
            return;
        print(QStringLiteral("[DiagnosticLogger] 检测到日志文件丢失，重新创建"));
        closeSink();
    }
    sink_.reset();
    path_.reset();
    createLogFile();
}

std::optional<QString> DiagnosticLogger::ensureLogFilePath() {
    // Looks at the disk on demand, so a caller need not wait for the periodic check and gets an
    // answer in deep background too. The result is empty when no file is open or the replacement
    // could not be created.
    if (path_ && !QFileInfo::exists(*path_)) {
        print(QStringLiteral("[DiagnosticLogger] 日志文件不存在，尝试重新创建"));
        closeSink();
        sink_.reset();
        path_.reset();
        createLogFile();
    }
    return path_;
}

void DiagnosticLogger::watchdogTick() {
    if (paused_)
        return;
    // The check runs as its own task, so the job returns at once.
    hangCheck_.startSingleShot(std::chrono::milliseconds(0), [this] { checkHang(); });
}

void DiagnosticLogger::checkHang() {
    // A hang is a tick that came late: the UI thread could not run. A quiet
    // application that simply logs nothing is not hung.
    const qint64 late = coordinator().takeMaxTickLatenessUs();
    if (late <= kHangThresholdUs)
        return;
    const qint64 now = clock().monotonicUs();
    // The first hang is reported at once; one found within the spacing after the last report is
    // dropped, not kept for later. Monotonic time keeps a change of the wall clock from stretching
    // or shortening that spacing.
    if (!lastHangReportUs_ || now - *lastHangReportUs_ >= kHangReportSpacingUs) {
        lastHangReportUs_ = now;
        reportHang(late);
    }
}

void DiagnosticLogger::reportHang(qint64 elapsedUs) {
    // Whole seconds, rounded down: 12,900,000 µs gives 12.
    const qint64 seconds = elapsedUs / 1'000'000;
    DiagnosticLogEntry entry;
    entry.timestampUs = clock().nowUs();
    entry.tag = QStringLiteral("Watchdog");
    entry.message = QStringLiteral("检测到潜在卡死: %1秒").arg(seconds);
    entry.level = DiagnosticLogLevel::warning;
    // Goes straight to memory instead of through log, so a hang shows in reports but not in the
    // log file.
    append(std::move(entry));
    // Compares the rounded value: a tick 60.9 s late gives 60 and leaves the counters alone, one
    // 61 s late resets them.
    if (seconds > 60) {
        // The timer is a member, so destroying the logger cancels a reset that is still waiting.
        counterReset_.startSingleShot(std::chrono::milliseconds(100), [this] {
            droppedFrames_ = 0;
            longTasks_ = 0;
            memoryWarnings_ = 0;
            lastLogUs_ = clock().monotonicUs();
        });
    }
}

void DiagnosticLogger::onFrameworkError(const FrameworkErrorDetails &details) {
    // Logged before the report is built, so the error stands first among the report's recent
    // entries.
    log(kFrameworkErrorTag, details.exception, DiagnosticLogLevel::error);
    saveReport(buildReport());
}

QString DiagnosticLogger::buildReport() const {
    const QString rule(100, QLatin1Char('='));
    QString out;
    out += rule + QLatin1Char('\n');
    out += QStringLiteral("诊断报告 - ") +
           localTimeText(clock().nowUs(), QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char('\n');
    out += rule + QLatin1Char('\n');
    out += QStringLiteral("\n[性能统计]\n");
    out += QStringLiteral("掉帧次数: %1\n").arg(droppedFrames_);
    out += QStringLiteral("长任务数: %1\n").arg(longTasks_);
    out += QStringLiteral("内存警告: %1\n").arg(memoryWarnings_);
    out += QStringLiteral("\n[最近日志]\n");
    int shown = 0;
    // Walks back from the newest entry and stops after kReportEntries.
    for (auto it = entries_.rbegin(); it != entries_.rend() && shown < kReportEntries; ++it, ++shown)
        out += it->lineForm() + QLatin1Char('\n');
    out += QStringLiteral("\n[性能快照]\n");
    out += QStringLiteral("\n[当前堆栈]\n");
    // This is the stack of the code asking for the report, not the one stored with an earlier
    // error.
    out += currentStackTrace();
    return out;
}

void DiagnosticLogger::saveReport(const QString &text) {
    const QString path = documentsDir() + QStringLiteral("/diagnostic_") +
                         localTimeText(clock().nowUs(), QStringLiteral("yyyyMMdd_HHmmss")) +
                         QStringLiteral(".txt");
    QSaveFile file(path);
    // The steps run in order and stop at the first failure. Permissions are narrowed before any
    // text is written, and QSaveFile puts the file under its final name only on commit, so a
    // failed save leaves no partial report there.
    if (documentsDir().isEmpty() || !file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(text.toUtf8()) < 0 || !file.commit()) {
        print(QStringLiteral("[DiagnosticLogger] 保存诊断报告失败: ") + file.errorString());
        return;
    }
    log(kTag, QStringLiteral("诊断报告已保存: ") + path);
}

QString DiagnosticLogger::fullText() const {
    QString out = buildReport() + QLatin1Char('\n');
    out += QStringLiteral("\n[完整日志]\n");
    // The latest entries appear twice in this text: newest first in the report above, then here in
    // stored order with all the others.
    for (const DiagnosticLogEntry &entry : entries_)
        out += entry.lineForm() + QLatin1Char('\n');
    return out;
}

QStringList DiagnosticLogger::listLogFiles() const {
    const QDir dir(logsDir());
    // A missing folder gives the same empty list as one without log files.
    if (!dir.exists())
        return {};
    QStringList out;
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted))
        if (info.filePath().endsWith(QStringLiteral(".log")))
            out << info.filePath();
    return out;
}

QList<DiagnosticLogEntry> DiagnosticLogger::entriesSnapshot() const {
    return QList<DiagnosticLogEntry>(entries_.begin(), entries_.end());
}

void DiagnosticLogger::enterDeepBackground() {
    if (paused_)
        return;
    // The watchdog job stays registered; this flag makes its ticks return at once.
    paused_ = true;
    print(QStringLiteral("[DiagnosticLogger] 🌙 进入深度后台模式 - 暂停定时器"));
    TimerCoordinator &c = coordinator();
    // Jobs are registered by owner and name apart but unregistered by the two joined with a dot,
    // here DiagnosticLogger.fileChecker.
    c.unregister(kOwner + QStringLiteral(".fileChecker"));
    c.unregister(kOwner + QStringLiteral(".flush"));
    c.registerTimer(
        kOwner, QStringLiteral("flush_deep"), std::chrono::seconds(120), [this] { flush(); }, true, 30);
    log(kTag, QStringLiteral("进入深度后台模式"));
}

void DiagnosticLogger::exitDeepBackground() {
    if (!paused_)
        return;
    // Cleared first, since watchdogTick and checkLogFile do nothing while it is set.
    paused_ = false;
    print(QStringLiteral("[DiagnosticLogger] ☀️ 退出深度后台模式 - 恢复定时器"));
    TimerCoordinator &c = coordinator();
    c.registerTimer(
        kOwner, QStringLiteral("watchdog"), std::chrono::seconds(5), [this] { watchdogTick(); }, true, 720);
    c.registerTimer(
        kOwner, QStringLiteral("fileChecker"), std::chrono::seconds(30), [this] { checkLogFile(); }, false,
        120);
    c.unregister(kOwner + QStringLiteral(".flush_deep"));
    c.registerTimer(
        kOwner, QStringLiteral("flush"), std::chrono::seconds(30), [this] { flush(); }, true, 120);
    // Ticks the system throttled while the window was away are no hang.
    coordinator().takeMaxTickLatenessUs();
    log(kTag, QStringLiteral("退出深度后台模式"));
}

} // namespace kerravo
