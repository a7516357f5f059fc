/*
 * Drives SimpleLogger with a hand-moved clock and reads back the file it writes in a temporary
 * folder. Lines go into a buffer first and reach the file through an error, a full buffer, an
 * overdue line, the coordinator's flush job, or the logger's close or destruction; the tests take
 * these paths one by one. Comparing the file with bufferedLines() tells which side a line is on.
 * Further tests cover the header, redaction, file modes and a folder that cannot be made.
 */
#include "qt_printers.h"
#include "runtime/local_time_text.h"
#include "runtime/simple_logger.h"
#include "runtime/timer_coordinator.h"
#include "support/manual_clock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kerravo;
using namespace std::chrono_literals;
using Level = SimpleLogger::Level;

namespace {

// 2026-01-01T00:00:00.123456Z
constexpr qint64 kStartUs = 1767225600LL * 1000000LL + 123456;

// The mask drops the file type and keeps the permission bits. A failed stat gives 0, which matches
// none of the modes expected below.
unsigned modeOf(const QString &path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The division cuts the microseconds off, so callers append the "456" themselves. The text is in
// local time, which lets the expectations hold in whatever time zone the tests run.
QString localText(qint64 us, const char *format) {
    return QDateTime::fromMSecsSinceEpoch(us / 1000).toString(QString::fromLatin1(format));
}

class SimpleLoggerTest : public ::testing::Test {
protected:
    QTemporaryDir docs;
    ManualClock clock{kStartUs};
    TimerCoordinator coordinator{{&clock, [](const QString &) {}}};
    // Declared last because it is given the clock, the coordinator and the folder's path. Members
    // are destroyed in reverse order, so the logger can still write its remaining lines while the
    // other three exist.
    SimpleLogger logger{{&clock, &coordinator, docs.path()}};

    // Reads from disk, so it shows flushed lines only. The file ends in a newline, which makes
    // split() yield one empty last element; that is dropped to keep the counts exact. With no file
    // the list is empty.
    QStringList fileLines() const {
        const auto path = logger.currentLogFilePath();
        if (!path)
            return {};
        QFile file(*path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    // The lines after the five header lines.
    QStringList bodyLines() const { return fileLines().mid(5); }
    // Stamps the line with the clock's present time, so it equals a logged line only if the clock
    // has not moved since that line was logged.
    QString line(Level level, const QString &tag, const QString &message) const {
        return SimpleLogger::formatLine(clock.nowUs(), level, tag, message);
    }
};

} // namespace

TEST(SimpleLoggerFormat, FileNameAndLineForm) {
    const QString stamp = localText(kStartUs, "yyyy-MM-ddTHH-mm-ss_zzz");
    // The start time ends in 123456 µs: the stamp carries 123 as milliseconds and 456 follows
    // directly.
    EXPECT_EQ(SimpleLogger::fileNameFor(kStartUs), "app_log_" + stamp + "456.txt");
    EXPECT_EQ(SimpleLogger::fileNameFor(kStartUs - 456), "app_log_" + stamp + ".txt")
        << "the microsecond digits only when not zero";

    // The line break inside the message is kept as it is, so one entry may span several lines of
    // the file.
    EXPECT_EQ(SimpleLogger::formatLine(kStartUs, Level::Warn, "TimerCoordinator", "a\nb"),
              "[" + localText(kStartUs, "HH:mm:ss.zzz") + "] [WARN] [TimerCoordinator] a\nb");
    EXPECT_EQ(localTimeOfDayText(kStartUs).size(), 12);
}

TEST_F(SimpleLoggerTest, InitializeWritesTheHeaderAndRegistersTheFlushJob) {
    ASSERT_TRUE(logger.initialize());
    const QString path = docs.path() + "/logs/" + SimpleLogger::fileNameFor(kStartUs);
    EXPECT_EQ(logger.currentLogFilePath(), path);
    const QStringList lines = fileLines();
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("=== 应用日志开始 ==="));
    EXPECT_EQ(lines[1], "时间: " + localText(kStartUs, "yyyy-MM-dd HH:mm:ss.zzz") + "456");
#ifdef Q_OS_LINUX
    EXPECT_EQ(lines[2], QStringLiteral("平台: linux"));
#endif
    EXPECT_EQ(lines[3], "路径: " + path);
    EXPECT_EQ(lines[4], QString(80, QLatin1Char('=')));
    EXPECT_TRUE(coordinator.isRegistered(QStringLiteral("SimpleLogger.flush")));
    EXPECT_TRUE(logger.initialize()) << "a second call does nothing";
}

TEST_F(SimpleLoggerTest, AnErrorFlushesEverythingBufferedInOrder) {
    ASSERT_TRUE(logger.initialize());
    logger.info("A", "one");
    logger.info("A", "two");
    logger.log("A", "three", Level::Warn);
    // Neither the info lines nor the warning cause a write; only the error below does, and it
    // takes the earlier lines along.
    EXPECT_TRUE(bodyLines().isEmpty());
    logger.error("B", "four");
    EXPECT_EQ(bodyLines(), (QStringList{line(Level::Info, "A", "one"), line(Level::Info, "A", "two"),
                                        line(Level::Warn, "A", "three"), line(Level::Error, "B", "four")}));
    EXPECT_EQ(logger.bufferedLines(), 0);
}

TEST_F(SimpleLoggerTest, MoreThanAHundredBufferedLinesFlush) {
    ASSERT_TRUE(logger.initialize());
    for (int i = 1; i <= 100; ++i)
        logger.info("N", QString::number(i));
    // Exactly 100 lines still wait; the 101st crosses the limit and is written together with them.
    EXPECT_TRUE(bodyLines().isEmpty());
    logger.info("N", "101");
    EXPECT_EQ(bodyLines().size(), 101);
    EXPECT_EQ(bodyLines().last(), line(Level::Info, "N", "101"));
}

TEST_F(SimpleLoggerTest, LinesBeforeTheFileOpensAreWrittenAfterTheHeader) {
    for (int i = 0; i < 150; ++i)
        logger.info("Early", QString::number(i));
    logger.error("Early", "no file yet");
    // 150 lines are past the buffer limit and an error was logged too, but without a file nothing
    // can be flushed and nothing is dropped: 150 + 1 = 151.
    EXPECT_EQ(logger.bufferedLines(), 151);
    ASSERT_TRUE(logger.initialize());
    coordinator.initialize();
    clock.advance(1s); // the flush job's first tick
    const QStringList body = bodyLines();
    ASSERT_EQ(body.size(), 151);
    EXPECT_TRUE(body.first().endsWith("[Early] 0"));
    EXPECT_TRUE(body.last().endsWith("[Early] no file yet"));
}

TEST_F(SimpleLoggerTest, BufferedLinesNeverWaitLongerThanASecondNorOutliveTheLogger) {
    ASSERT_TRUE(logger.initialize());
    // The coordinator never ticks here (as when the flush job's budget is spent).
    logger.info("A", "waiting");
    // The fixture's coordinator was never initialized, so the write at 1 s comes from the logger's
    // own timing on the clock. The pair 999 ms and 1 ms pins the limit exactly.
    clock.advance(999ms);
    EXPECT_TRUE(bodyLines().isEmpty());
    clock.advance(1ms);
    EXPECT_EQ(bodyLines().size(), 1);

    logger.info("A", "at exit");
    logger.close();
    // The file's path must still be known after close(), since bodyLines() asks the logger for it.
    EXPECT_EQ(bodyLines().size(), 2);
    EXPECT_TRUE(bodyLines().last().endsWith("[A] at exit"));

    // A logger that goes away (the process ends) writes what it still holds.
    QTemporaryDir other;
    QString path;
    {
        SimpleLogger ending{{&clock, &coordinator, other.path()}};
        ASSERT_TRUE(ending.initialize());
        // Copied out now, because the logger is gone by the time the file is read.
        path = *ending.currentLogFilePath();
        ending.info("A", "last words");
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(file.readAll()).endsWith("[A] last words\n"));
}

TEST_F(SimpleLoggerTest, AnOverdueBufferFlushesOnTheNextLineEvenWhenTimersAreLate) {
    ASSERT_TRUE(logger.initialize());
    logger.info("A", "first");
    // Sets the time 2 s ahead without running timers, so only the arrival of the next line can
    // notice that "first" is overdue.
    clock.setNowUs(clock.nowUs() + 2'000'000); // the event loop was busy: no timer ran
    logger.info("A", "second");
    EXPECT_EQ(bodyLines().size(), 2);
}

TEST_F(SimpleLoggerTest, SecretsNeverReachTheFile) {
    ASSERT_TRUE(logger.initialize());
    // Logged as an error so that it is in the file at once.
    logger.error("AUTH", "login ok, token: abc123 password=hunter2");
    EXPECT_EQ(bodyLines(), QStringList{line(Level::Error, "AUTH", "login ok, token: *** password=***")});
}

TEST(SimpleLoggerFailure, AnUnusableFolderLeavesTheLoggerBufferingForALaterTry) {
    QTemporaryDir dir;
    QFile blocker(dir.path() + "/logs");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    ManualClock clock;
    TimerCoordinator coordinator{{&clock, [](const QString &) {}}};
    SimpleLogger logger{{&clock, &coordinator, dir.path()}};
    EXPECT_FALSE(logger.initialize());
    EXPECT_FALSE(logger.isInitialized());
    logger.error("A", "kept");
    // Even an error stays in the buffer while no file is open, and the failed initialize() does
    // not prevent a second one from succeeding once the blocking file is gone.
    EXPECT_EQ(logger.bufferedLines(), 1);
    ASSERT_TRUE(QFile::remove(dir.path() + "/logs"));
    EXPECT_TRUE(logger.initialize());
    logger.flush();
    EXPECT_EQ(logger.bufferedLines(), 0);
}

TEST_F(SimpleLoggerTest, TheLogsAreTheUsersAloneAndCarryNoEmailAddress) {
    // An older run left the folder open to everyone.
    ASSERT_TRUE(QDir().mkpath(docs.path() + "/logs"));
    // Qt's permission flags use one hex digit each for owner, user, group and other, so 0x7755 is
    // mode 0755.
    ASSERT_TRUE(QFile::setPermissions(docs.path() + "/logs", QFileDevice::Permissions(0x7755)));
    ASSERT_TRUE(logger.initialize());
    // An existing folder must be narrowed too, not only a newly made one.
    EXPECT_EQ(modeOf(docs.path() + "/logs"), 0700u);
    EXPECT_EQ(modeOf(*logger.currentLogFilePath()), 0600u);
    logger.error("AUTH", QStringLiteral("用户: demo@example.com"));
    EXPECT_EQ(bodyLines(), QStringList{line(Level::Error, "AUTH", QStringLiteral("用户: d***@example.com"))});
}
