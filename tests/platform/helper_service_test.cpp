#include "platform/linux/user_helper_service.h"

#include "core/helper_client.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace kerravo;

namespace {

QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class HelperServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(appDir.isValid() && home.isValid());
        options.appDir = appDir.path();
        options.homeDir = home.path();
        options.unitDir = home.filePath(QStringLiteral("units"));
        options.port = 0; // the helper picks one and reports it
        options.tokenFile = home.filePath(QStringLiteral("token"));
        options.systemd = false;
    }
    void TearDown() override {
        for (const qint64 pid : started)
            if (pid)
                ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
    void copyHelperIntoAppDir() {
        ASSERT_TRUE(QFile::copy(QDir(test::binDir()).filePath(QStringLiteral("KerravoHelperService")),
                                appDir.filePath(QStringLiteral("KerravoHelperService"))));
    }
    QTemporaryDir appDir, home;
    UserHelperService::Options options;
    QList<qint64> started;
};

TEST_F(HelperServiceTest, InstalledFromTheAppFolderStartedAndAnsweringOverHttp) {
    copyHelperIntoAppDir();
    UserHelperService service(options);
    EXPECT_EQ(test::runTask(service.checkService()), HelperServiceStatus::none); // not installed yet
    const auto result = test::runTask(service.authorizeCore(), 20000);
    started << service.startedPid();
    ASSERT_EQ(result, AuthorizeResult::success) << readAll(service.debugLogPath()).constData();
    EXPECT_EQ(UserHelperService::fileSha256(service.installedPath()),
              UserHelperService::fileSha256(service.sourcePath()));
    ASSERT_NE(service.port(), 0);
    HelperClient client(service.port(), nullptr, options.tokenFile);
    EXPECT_EQ(test::runTask(client.ping()), true);
    EXPECT_EQ(test::runTask(service.authorizeCore()), AuthorizeResult::none); // already running

    const QString log = QString::fromUtf8(readAll(service.debugLogPath()));
    for (const char *line :
         {"] ========== registerService called ==========", "] Current service status: none",
          "] Trying to start Helper directly as process", "] Helper process start result: true",
          "] Final service status: running, returning: true"})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line;

    // A copy changed after installation is not trusted, and is replaced.
    {
        const QByteArray original = readAll(service.installedPath());
        ASSERT_TRUE(QFile::remove(service.installedPath())); // the running file cannot be written
        QFile copy(service.installedPath());
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write(original + "tampered");
    }
    EXPECT_EQ(test::runTask(service.checkService()), HelperServiceStatus::none);
    EXPECT_EQ(test::runTask(service.registerService(), 20000), true);
    started << service.startedPid();
    EXPECT_EQ(UserHelperService::fileSha256(service.installedPath()),
              UserHelperService::fileSha256(service.sourcePath()));
}

TEST_F(HelperServiceTest, MissingHelperIsReportedAndNothingIsInstalled) {
    UserHelperService service(options);
    EXPECT_EQ(test::runTask(service.authorizeCore()), AuthorizeResult::error);
    EXPECT_FALSE(QFile::exists(service.installedPath()));
    const QString log = QString::fromUtf8(readAll(service.debugLogPath()));
    EXPECT_TRUE(log.contains("] Helper service file not found at: " + service.sourcePath()));
    EXPECT_TRUE(log.contains("] Helper file exists: false"));
    EXPECT_TRUE(log.contains("] Final service status: none, returning: false"));
}

TEST(HelperServiceUnit, ExecStartQuotesEveryArgument) {
    EXPECT_EQ(UserHelperService::systemdArgument(QStringLiteral("/home/a b/$x/100%/\"q\"\\")),
              QStringLiteral("\"/home/a b/$$x/100%%/\\\"q\\\"\\\\\""));
}

} // namespace

namespace {

// systemd's tool as the test plays it: the unit is inactive until restarted.
class FakeSystemctl : public CommandRunner {
public:
    QCoro::Task<CommandResult> run(QString program, QStringList arguments, Clock::Duration) override {
        ran << (QStringList{program} + arguments).join(QLatin1Char(' '));
        CommandResult result;
        result.started = true;
        result.exitCode = 0;
        if (arguments.contains(QStringLiteral("is-active")))
            result.exitCode = active ? 0 : 3;
        if (arguments.contains(QStringLiteral("restart")))
            active = true;
        co_return result;
    }
    QStringList ran;
    bool active = false;
};

TEST_F(HelperServiceTest, AsASystemdUserUnitWhereSystemdRuns) {
    copyHelperIntoAppDir();
    FakeSystemctl systemctl;
    options.systemd = true;
    options.port = 47890;
    options.runner = &systemctl;
    options.ping = [&systemctl](quint16) -> QCoro::Task<bool> { co_return systemctl.active; };
    UserHelperService service(options);
    EXPECT_EQ(test::runTask(service.authorizeCore()), AuthorizeResult::success);
    EXPECT_EQ(systemctl.ran,
              (QStringList{"systemctl --user is-active kerravo-helper.service",
                           "systemctl --user is-active kerravo-helper.service",
                           "systemctl --user daemon-reload", "systemctl --user enable kerravo-helper.service",
                           "systemctl --user restart kerravo-helper.service",
                           "systemctl --user is-active kerravo-helper.service"}));
    const QString unit = QString::fromUtf8(readAll(service.unitPath()));
    EXPECT_TRUE(unit.contains("ExecStart=" + UserHelperService::systemdArgument(service.installedPath()) +
                              " \"--port\" \"47890\""));
    EXPECT_EQ(UserHelperService::fileSha256(service.installedPath()),
              UserHelperService::fileSha256(service.sourcePath()));
}

} // namespace
