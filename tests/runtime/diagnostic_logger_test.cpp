/*
 * Drives the diagnostic logger against a temporary folder and a hand-moved clock, so that flushes,
 * hang checks and file checks happen only when a test moves time. The tests look at three outputs:
 * the entries held in memory, the log file under logs, and the report saved beside that folder.
 * Since the clock stands still between steps, file names and time stamps can be compared exactly.
 * Most tests call start() first; those that skip it look only at memory and report text.
 */
#include "qt_printers.h"
#include "runtime/diagnostic_logger.h"
#include "runtime/local_time_text.h"
#include "runtime/timer_coordinator.h"
#include "support/manual_clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kerravo;
using namespace std::chrono_literals;
using L = DiagnosticLogLevel;

namespace {

// Members are declared in order of dependence: the coordinator points to the clock, and the logger
// to the clock, the coordinator and the folder's path. Reversing them would hand out pointers to
// members not yet constructed, and would destroy them while still referred to.
class DiagnosticLoggerTest : public ::testing::Test {
protected:
    QTemporaryDir docs;
    ManualClock clock;
    TimerCoordinator coordinator{{&clock, [](const QString &) {}}};
    DiagnosticLogger logger{{&clock, &coordinator, docs.path()}};

    // A file that cannot be opened reads as empty text, so a missing file shows up as a failed
    // comparison, not a crash.
    static QString read(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Dereferences the optional path, so call it only once the logger has a file, that is after
    // start().
    QString fileText() const { return read(*logger.currentFilePath()); }
    // Picks hang reports out by tag, so that the start-up entry and other lines don't disturb the
    // counts.
    QStringList watchdogMessages() const {
        QStringList out;
        for (const auto &entry : logger.entriesSnapshot())
            if (entry.tag == "Watchdog")
                out << entry.message;
        return out;
    }
    void start() {
        logger.initialize();
        coordinator.initialize();
    }
};

} // namespace

TEST_F(DiagnosticLoggerTest, InitializeMakesTheFileWithItsHeaderAndRegistersTheJobs) {
    start();
    // The stamp can be computed after start() because the manual clock has not moved since.
    const QString stamp = localTimeText(clock.nowUs(), "yyyyMMdd_HHmmss");
    EXPECT_EQ(logger.currentFilePath(), docs.path() + "/logs/diagnostic_" + stamp + ".log");
    const QStringList lines = fileText().split('\n');
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("=== 诊断日志开始 ==="));
    EXPECT_EQ(lines[1], "时间: " + localDateTimeText(clock.nowUs(), 'T'));
    // The system it runs on.
    EXPECT_EQ(lines[2], QStringLiteral("设备: linux"));
    EXPECT_EQ(lines[3], QString(60, '='));
    // The list comparison also pins the order of the keys, not just their presence.
    EXPECT_EQ(coordinator.keys(), (QStringList{"DiagnosticLogger.flush", "DiagnosticLogger.watchdog",
                                               "DiagnosticLogger.fileChecker"}));
    ASSERT_EQ(logger.entriesSnapshot().size(), 1);
    EXPECT_EQ(logger.entriesSnapshot()[0].message, QStringLiteral("诊断日志系统初始化完成"));
}

TEST_F(DiagnosticLoggerTest, OnlyWarningsAndErrorsReachTheFileAtOnceErrorsWithTheirStack) {
    start();
    // Counted in characters of the decoded text, the same unit mid() uses below; a byte count
    // would be off, since the header holds Chinese text.
    const qsizetype headerSize = fileText().size();
    logger.log("T", "quiet info");
    EXPECT_EQ(fileText().size(), headerSize);
    logger.log("T", "careful", L::warning);
    const QString warningLine = "[" + localTimeOfDayText(clock.nowUs()) + "] [WARNING] [T] careful\n";
    EXPECT_EQ(fileText().mid(headerSize), warningLine) << "written without a flush";

    logger.log("T", "broken", L::error);
    const auto last = logger.entriesSnapshot().last();
    ASSERT_FALSE(last.stackTrace.isEmpty());
    EXPECT_EQ(last.fullForm(), last.lineForm() + "\n" + last.stackTrace);
    // The info line is still absent here: the clock has not moved, so no flush job has run, and
    // the warning and the error went out ahead of it.
    EXPECT_EQ(fileText().mid(headerSize), warningLine + last.fullForm() + "\n");
}

TEST_F(DiagnosticLoggerTest, KeepsTheNewestThousandEntries) {
    // Logs "0" to "1000", which is 1001 entries, one over the limit, so just "0" drops out and "1"
    // becomes the oldest.
    for (int i = 0; i < 1001; ++i)
        logger.log("T", QString::number(i));
    const auto entries = logger.entriesSnapshot();
    ASSERT_EQ(entries.size(), 1000);
    EXPECT_EQ(entries.first().message, "1");
    EXPECT_EQ(entries.last().message, "1000");
}

TEST_F(DiagnosticLoggerTest, AnIdleApplicationIsNotReportedAsHung) {
    start();
    clock.advance(120s); // nothing logged for two minutes, every tick on time
    EXPECT_TRUE(watchdogMessages().isEmpty());
}

TEST_F(DiagnosticLoggerTest, ReportsAHangWhenTheTickCameLateBeyondTheThreshold) {
    start();
    clock.advance(10s);
    // Moves the time without running any timer, as a blocked thread would; the overdue tick then
    // fires in the next advance(). Lateness is the stall less the one second a tick normally
    // takes, so 5,000,000 µs counts as 4 s late.
    const auto block = [&](qint64 us) { clock.setNowUs(clock.nowUs() + us); }; // the UI thread is busy

    block(4'000'000); // 3 s late: not beyond the threshold
    clock.advance(10s);
    EXPECT_TRUE(watchdogMessages().isEmpty());

    block(5'000'000); // 4 s late
    clock.advance(1s);
    EXPECT_EQ(watchdogMessages(), QStringList{QStringLiteral("检测到潜在卡死: 4秒")});
    EXPECT_EQ(logger.entriesSnapshot().last().level, L::warning);

    // This stall is as long as the one just reported, yet adds no entry, as the last report is too
    // recent.
    block(5'000'000); // again, but within 10 s of the last report
    clock.advance(1s);
    EXPECT_EQ(watchdogMessages().size(), 1);

    // Lets the 10 s since the last report run out, so the next stall is reported again: 9 s less
    // the 1 s tick gives the 8 in the message.
    clock.advance(10s);
    block(9'000'000);
    clock.advance(5s);
    EXPECT_EQ(watchdogMessages(),
              (QStringList{QStringLiteral("检测到潜在卡死: 4秒"), QStringLiteral("检测到潜在卡死: 8秒")}));
    // These are warnings, which otherwise reach the file at once, so the hang check must not go
    // through the ordinary log path.
    EXPECT_FALSE(fileText().contains("Watchdog")) << "hang entries stay in memory";
}

TEST_F(DiagnosticLoggerTest, ReportListsTheNewestFiftyNewestFirst) {
    for (int i = 1; i <= 3; ++i)
        logger.log("T", "e" + QString::number(i));
    QString report = logger.buildReport();
    const QString rule(100, '=');
    EXPECT_TRUE(report.startsWith(rule + "\n诊断报告 - " +
                                  localTimeText(clock.nowUs(), "yyyy-MM-dd HH:mm:ss") + "\n" + rule +
                                  "\n\n[性能统计]\n掉帧次数: 0\n长任务数: 0\n内存警告: 0\n\n[最近日志]\n"));
    const auto entries = logger.entriesSnapshot();
    // With three entries the report lists e3, e2, e1, the reverse of the snapshot's order.
    EXPECT_TRUE(report.contains(entries[2].lineForm() + "\n" + entries[1].lineForm() + "\n" +
                                entries[0].lineForm() + "\n\n[性能快照]\n\n[当前堆栈]\n"));

    // Brings the total to 70. The newest fifty are e70 down to e21, so e20 is the first one left
    // out. The tag before and the line break after each name keep e2 from matching e20.
    for (int i = 4; i <= 70; ++i)
        logger.log("T", "e" + QString::number(i));
    report = logger.buildReport();
    EXPECT_TRUE(report.contains("] [T] e70\n"));
    EXPECT_TRUE(report.contains("] [T] e21\n"));
    EXPECT_FALSE(report.contains("] [T] e20\n"));

    const QString full = logger.fullText();
    // Unlike the report, the full text runs from oldest to newest and is not cut at fifty: e1 is
    // still its first entry.
    EXPECT_TRUE(full.contains("\n\n[完整日志]\n" + logger.entriesSnapshot().first().lineForm() + "\n"));
    EXPECT_TRUE(full.endsWith(logger.entriesSnapshot().last().lineForm() + "\n"));
}

TEST_F(DiagnosticLoggerTest, FrameworkErrorLogsAnErrorAndSavesTheReport) {
    start(); // installs its hook in place of any earlier one
    FrameworkErrorHook::report({"boom", "", "C++"});
    // Skips the entry that initialisation logged, leaving the error and the note about the saved
    // report.
    const auto entries = logger.entriesSnapshot().mid(1);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].tag, kFrameworkErrorTag);
    EXPECT_EQ(entries[0].level, L::error);
    // The report lands in the documents folder itself, not in logs, and has a .txt ending.
    const QString path =
        docs.path() + "/diagnostic_" + localTimeText(clock.nowUs(), "yyyyMMdd_HHmmss") + ".txt";
    EXPECT_EQ(entries[1].message, "诊断报告已保存: " + path);
    const QString saved = read(path);
    EXPECT_TRUE(saved.startsWith(QString(100, '=') + "\n诊断报告 - "));
    // The error is in the saved text, so it has to be logged before the report is built.
    EXPECT_TRUE(saved.contains("[ERROR] [" + kFrameworkErrorTag + "] boom\n"));
}

TEST_F(DiagnosticLoggerTest, ItsFilesAreTheUsersAlone) {
    start();
    FrameworkErrorHook::report({"boom", "", "C++"});
    const QString report =
        docs.path() + "/diagnostic_" + localTimeText(clock.nowUs(), "yyyyMMdd_HHmmss") + ".txt";
    // The mask strips the file type bits, turning 0100600 into 0600, but keeps the set-id and
    // sticky bits so that a stray one would fail the test. A failed stat gives 0, which matches
    // none of the expected modes.
    const auto mode = [](const QString &path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0u;
    };
    EXPECT_EQ(mode(docs.path() + "/logs"), 0700u);
    EXPECT_EQ(mode(*logger.currentFilePath()), 0600u);
    EXPECT_EQ(mode(report), 0600u);
}

TEST_F(DiagnosticLoggerTest, ListsOnlyDiagnosticLogFiles) {
    EXPECT_TRUE(logger.listLogFiles().isEmpty()) << "no logs folder yet";
    QDir().mkpath(docs.path() + "/logs");
    // Another kind of log in the same folder, which the listing has to pass over by name.
    QFile app(docs.path() + "/logs/app_log_2026-01-01T00-00-00_000.txt");
    ASSERT_TRUE(app.open(QIODevice::WriteOnly));
    app.close();
    EXPECT_TRUE(logger.listLogFiles().isEmpty());
    start();
    EXPECT_EQ(logger.listLogFiles(), QStringList{*logger.currentFilePath()});
}

TEST_F(DiagnosticLoggerTest, ALostFileIsMadeAgainWithANewStamp) {
    start();
    const QString first = *logger.currentFilePath();
    // Names are stamped to the second, so a file remade without the clock moving would get the
    // same name again.
    clock.advance(2s);
    ASSERT_TRUE(QFile::remove(first));
    clock.advance(30s); // the file check
    const auto second = logger.currentFilePath();
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*second, first);
    EXPECT_TRUE(QFile::exists(*second));

    QFile::remove(*second);
    // Makes the file on the spot, with no time passing for the periodic check. Only its existence
    // is tested, not its name.
    const auto ensured = logger.ensureLogFilePath();
    ASSERT_TRUE(ensured.has_value());
    EXPECT_TRUE(QFile::exists(*ensured));
}

TEST_F(DiagnosticLoggerTest, DeepBackgroundSwapsTheJobsAndPausesTheChecks) {
    start();
    logger.exitDeepBackground(); // running: nothing
    EXPECT_EQ(coordinator.keys().size(), 3);
    logger.enterDeepBackground();
    // The second call must change nothing: the keys below show flush_deep registered once and the
    // watchdog kept.
    logger.enterDeepBackground();
    EXPECT_TRUE(logger.isPaused());
    EXPECT_EQ(coordinator.keys(), (QStringList{"DiagnosticLogger.watchdog", "DiagnosticLogger.flush_deep"}));

    const QString path = *logger.currentFilePath();
    QFile::remove(path);
    // 20 s is far beyond what counts as a hang, and the 60 s that follow would cover a file check,
    // so both silences come from the pause.
    clock.setNowUs(clock.nowUs() + 20'000'000); // a long stall while paused
    clock.advance(60s);
    EXPECT_EQ(logger.currentFilePath(), path) << "no file check while paused";
    EXPECT_TRUE(watchdogMessages().isEmpty()) << "no hang check while paused";

    logger.exitDeepBackground();
    EXPECT_EQ(coordinator.keys(), (QStringList{"DiagnosticLogger.watchdog", "DiagnosticLogger.fileChecker",
                                               "DiagnosticLogger.flush"}));
    // Within a second of resuming the lost file is replaced, and the time spent paused is not
    // mistaken for a hang.
    clock.advance(1s);
    EXPECT_NE(logger.currentFilePath(), path);
    EXPECT_TRUE(watchdogMessages().isEmpty());
}
