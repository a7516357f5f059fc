/*
 * Follows a printed line from Qt's message handler through tag and level parsing and redaction to
 * the log file and the console. The fixture puts a capturing handler in place first, so a
 * GlobalLogger made inside a test finds it as the previous handler and passes console output on to
 * it. Framework errors and app lines, which enter by other routes, are checked against the same
 * file. The clock stands still, so expected lines can be formatted after the fact and still match
 * to the microsecond.
 */
#include "models/date_time.h"
#include "qt_printers.h"
#include "runtime/app_logger.h"
#include "runtime/global_logger.h"
#include "runtime/log.h"
#include "runtime/timer_coordinator.h"
#include "support/manual_clock.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace kerravo;
using Level = SimpleLogger::Level;

// The level comes from how the message begins: a cross further in, as in "note ❌ later", leaves it
// at Info. Text after a tag is trimmed, while a line without a complete tag goes to App unchanged,
// spaces included.
TEST(GlobalLoggerRouting, TaggedLinesGoToTheirTagAndLevel) {
    struct Case {
        const char *line;
        const char *tag;
        const char *message;
        Level level;
    };
    const Case cases[] = {
        {"[AUTH] ❌ 登录失败", "AUTH", "❌ 登录失败", Level::Error},
        {"[MAIN] ⚠️ WebView2初始化失败（已安全跳过）: x", "MAIN",
         "⚠️ WebView2初始化失败（已安全跳过）: x", Level::Warn},
        {"[Core]   ERROR: socket  ", "Core", "ERROR: socket", Level::Error},
        {"[Core] WARNING low memory", "Core", "WARNING low memory", Level::Warn},
        {"[DASHBOARD] ✅ ok", "DASHBOARD", "✅ ok", Level::Info},
        {"[X] note ❌ later", "X", "note ❌ later", Level::Info},
        {"  plain text  ", "App", "  plain text  ", Level::Info},
        {"[no closing bracket", "App", "[no closing bracket", Level::Info},
        {"", "App", "", Level::Info},
    };
    for (const Case &c : cases) {
        const auto routed = GlobalLogger::parseLine(QString::fromUtf8(c.line));
        EXPECT_EQ(routed.tag, QString::fromUtf8(c.tag)) << c.line;
        EXPECT_EQ(routed.message, QString::fromUtf8(c.message)) << c.line;
        EXPECT_EQ(routed.level, c.level) << c.line;
    }
}

namespace {

QStringList console;
void captureConsole(QtMsgType, const QMessageLogContext &, const QString &message) {
    console << message;
}

class GlobalLoggerTest : public ::testing::Test {
protected:
    QTemporaryDir docs;
    ManualClock clock;
    TimerCoordinator coordinator{{&clock, [](const QString &) {}}};
    // Declared last because it points to the clock and the coordinator above and writes into the
    // folder.
    SimpleLogger file{{&clock, &coordinator, docs.path()}};
    QtMessageHandler original = nullptr;

    void SetUp() override {
        console.clear();
        // Has to come before any GlobalLogger is made, or the console list would miss what that
        // logger passes on.
        original = qInstallMessageHandler(captureConsole);
        ASSERT_TRUE(file.initialize());
    }
    void TearDown() override {
        // The logger is a singleton that outlives the test, and a sink may hold references to the
        // test's locals, so it is cleared here.
        AppLogger::instance().setSink({});
        qInstallMessageHandler(original);
    }
    // Flushes first, since lines may still be buffered. The first five non-empty lines are
    // dropped, so index 0 is the line GlobalLogger writes on initialising.
    QStringList body() {
        file.flush();
        QFile f(*file.currentLogFilePath());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
        return lines.mid(5);
    }
    QString line(Level level, const QString &tag, const QString &message) {
        return SimpleLogger::formatLine(clock.nowUs(), level, tag, message);
    }
};

} // namespace

TEST_F(GlobalLoggerTest, EveryPrintedLineReachesTheFileAndTheConsoleRedacted) {
    {
        GlobalLogger global(file);
        global.initialize();
        qDebug().noquote() << "[AUTH] ❌ 登录失败 token: abc";
        // Qt's own severity plays no part: this qWarning is filed as Info because its text has no
        // warning marker at the start.
        qWarning("untagged warning");
        EXPECT_EQ(body(), (QStringList{line(Level::Info, "GlobalLogger", "全局日志系统已初始化"),
                                       line(Level::Error, "AUTH", "❌ 登录失败 token: ***"),
                                       line(Level::Info, "App", "untagged warning")}));
        EXPECT_EQ(console, (QStringList{"[AUTH] ❌ 登录失败 token: ***", "untagged warning"}));
    }
    // Destroyed: the previous handler is back and the file gets nothing more.
    qDebug() << "after";
    // Still the three lines from before, so "after" reached only the console.
    EXPECT_EQ(body().size(), 3);
    EXPECT_EQ(console.last(), QStringLiteral("after"));
}

TEST_F(GlobalLoggerTest, LinesFromAWorkerThreadAreFiledOnTheUiThread) {
    GlobalLogger global(file);
    global.initialize();
    std::thread worker([] { qDebug().noquote() << "[NetworkIsolate] ⚠️ 队列已满"; });
    worker.join();
    // The worker's line is queued for this thread, so it reaches the file only once events are
    // processed; the join makes sure it was posted by then.
    QCoreApplication::processEvents();
    EXPECT_EQ(body().last(), line(Level::Warn, "NetworkIsolate", "⚠️ 队列已满"));
}

TEST_F(GlobalLoggerTest, FrameworkErrorsAreLoggedWithTheirStackAndDumped) {
    GlobalLogger global(file);
    global.initialize();
    console.clear();
    FrameworkErrorHook::report({"qrc:/Main.qml:3: TypeError: x is undefined", "frame 1\nframe 2", "QML"});
    const QStringList lines = body();
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[1], line(Level::Error, kFrameworkErrorTag, "qrc:/Main.qml:3: TypeError: x is undefined"));
    // The stack goes out as one message, "Stack: frame 1\nframe 2", so its second line stands in
    // the file without time, level or tag.
    EXPECT_EQ(lines[2], line(Level::Info, kFrameworkErrorTag, "Stack: frame 1"));
    EXPECT_EQ(lines[3], "frame 2") << "a message's line breaks are written unchanged";
    ASSERT_EQ(console.size(), 1);
    EXPECT_TRUE(console[0].contains("TypeError: x is undefined"));
}

TEST_F(GlobalLoggerTest, AppLinesGoToTheFileAndOnlyOnceAControllerExistsToTheList) {
    GlobalLogger global(file);
    global.initialize();
    // Sent before a sink exists, so it is in the file but not replayed later: the list ends with
    // two records, not three.
    appLine("focus");
    EXPECT_EQ(body().last(), line(Level::Info, "APP", "focus"));

    QList<AppLogRecord> list;
    AppLogger::instance().setSink([&](const AppLogRecord &record) { list << record; });
    Clock::setInstance(&clock); // records take "now" from the runtime clock
    appLine("minimize", LogLevel::warning);
    appLine("password=hunter2");
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].level, "warning");
    EXPECT_EQ(list[0].payload, "[APP] minimize");
    EXPECT_EQ(list[0].dateTime, formatLogTime(DateTime::localFromMicros(clock.nowUs())));
    // The clock belongs to the fixture, so the global pointer must be dropped before the fixture
    // is destroyed.
    Clock::setInstance(nullptr);
    EXPECT_EQ(list[1].payload, "[APP] password=***");
    EXPECT_EQ(body().last(), line(Level::Info, "APP", "password=***"));
}
