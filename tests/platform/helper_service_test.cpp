#include "platform/linux/user_helper_service.h"

#include "core/helper_client.h"
#include "l10n/app_messages.h"
#include "support/run_task.h"
#include "support/user_stage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QProcess>

#include <csignal>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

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
    // A root client's helper runs from the application home and its core gets
    // the right; any other user's goes through the installation for all users.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a helper started by this user holds no network administration right; run as root";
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
    EXPECT_TRUE(unit.contains("\nWorkingDirectory=/\n")) << unit.toStdString();
    EXPECT_EQ(UserHelperService::fileSha256(service.installedPath()),
              UserHelperService::fileSha256(service.sourcePath()));
}

} // namespace

namespace {

// A user's client: the helper is installed for all users through the
// elevation step (run as it is here, the test being root), and a helper that
// another user starts from that copy hands the right on only to a core that
// root owns.
class SystemInstallTest : public HelperServiceTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "installing the helper for all users needs root; run the tests as root";
        HelperServiceTest::SetUp();
        // Folders another user may pass through (QTemporaryDir makes owner-only ones).
        for (const QString &dir : {appDir.path(), shared.path()})
            QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                           QFileDevice::ExeOther);
        copyHelperIntoAppDir();
        ASSERT_TRUE(QFile::copy(QDir(test::binDir()).filePath(QStringLiteral("KerravoCore")),
                                appDir.filePath(QStringLiteral("KerravoCore"))));
        options.privileged = false;
        options.elevation = QStringList();
        options.systemDir = shared.filePath(QStringLiteral("libexec/kerravo"));
        // The client's user: nobody (the test itself is root).
        options.user = 65534;
    }
    // Another user passes through it whatever the temporary folder's mode.
    QTemporaryDir shared{test::UserStage::base() + QStringLiteral("/kerravo-shared-XXXXXX")};
};

// The helper's file capability: version 2, the right permitted and effective.
bool carriesNetworkRight(const QString &path) {
    vfs_cap_data cap{};
    const ssize_t size =
        ::getxattr(QFile::encodeName(path).constData(), "security.capability", &cap, sizeof(cap));
    return size >= ssize_t(XATTR_CAPS_SZ_2) && (cap.magic_etc & VFS_CAP_FLAGS_EFFECTIVE) &&
           (cap.data[0].permitted & (1u << CAP_NET_ADMIN));
}

TEST_F(SystemInstallTest, TheElevatedStepInstallsForAllUsersAndTheCopyPassesTheRightOnlyToRootsCore) {
    UserHelperService service(options);
    const auto result = test::runTask(service.authorizeCore(), 30000);
    started << service.startedPid();
    ASSERT_EQ(result, AuthorizeResult::success) << readAll(service.debugLogPath()).constData();
    EXPECT_EQ(service.installedPath(), options.systemDir + "/KerravoHelperService");
    // Only root and the user's group may run the helper; every user may run
    // the core, which holds no right of its own.
    const QPair<QString, QPair<gid_t, unsigned>> forms[] = {{service.installedPath(), {65534, 0750}},
                                                            {service.installedCorePath(), {0, 0755}}};
    for (const auto &[path, form] : forms) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_gid, form.first) << path.toStdString();
        EXPECT_EQ(info.st_mode & 07777, form.second) << path.toStdString();
    }
    EXPECT_TRUE(carriesNetworkRight(service.installedPath()));
    EXPECT_FALSE(carriesNetworkRight(service.installedCorePath()));
    EXPECT_EQ(UserHelperService::fileSha256(service.installedCorePath()),
              UserHelperService::fileSha256(appDir.filePath("KerravoCore")));
    const QString log = QString::fromUtf8(readAll(service.debugLogPath()));
    EXPECT_TRUE(log.contains("] Install for all users result: true")) << log.toStdString();
    ::kill(static_cast<pid_t>(service.startedPid()), SIGTERM);

    // The user starts the installed copy: it holds the right and passes it
    // on to root's core beside it, whatever core it is told to start.
    const QString userDir = shared.filePath(QStringLiteral("user"));
    ASSERT_TRUE(QDir().mkpath(userDir));
    ASSERT_EQ(::chown(QFile::encodeName(userDir).constData(), 65534, 65534), 0);
    const QString ownCore = userDir + "/KerravoCore";
    ASSERT_TRUE(QFile::copy(appDir.filePath("KerravoCore"), ownCore));
    ASSERT_EQ(::chown(QFile::encodeName(ownCore).constData(), 65534, 65534), 0);
    struct Case {
        const char *name;
        QString core;
        bool right;
    };
    const Case cases[] = {{"root's core", service.installedCorePath(), true},
                          {"the user's core, which it ignores", ownCore, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QProcess helper;
        helper.setProgram(QStringLiteral("setpriv"));
        helper.setArguments({"--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all",
                             service.installedPath(), "--port", "0", "--token-file", userDir + "/token",
                             "--core", c.core});
        helper.start();
        ASSERT_TRUE(helper.waitForStarted());
        ASSERT_TRUE(test::waitUntil(
            [&] { return helper.canReadLine() || helper.state() != QProcess::Running; }, 10000));
        const QByteArray line = helper.readLine().trimmed();
        ASSERT_TRUE(line.startsWith("listening on "))
            << line.constData() << helper.readAllStandardError().constData();
        HelperClient client(static_cast<quint16>(line.mid(13).toUInt()), nullptr, userDir + "/token");
        EXPECT_TRUE(test::runTask(client.ping()));
        EXPECT_EQ(test::runTask(client.passesNetworkRight()), c.right);
        EXPECT_TRUE(test::runTask(client.quit()));
        // It may be gone already (its end seen while the answer was awaited),
        // and waitForFinished says false for a process that has finished.
        EXPECT_TRUE(helper.state() == QProcess::NotRunning || helper.waitForFinished(5000));
        EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    }
}

// Ends a helper started directly, and waits until it is gone (it holds the
// user's helper lock while it runs).
void end(qint64 pid) {
    if (pid <= 0)
        return;
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    test::waitUntil([pid] { return !QFile::exists(QStringLiteral("/proc/%1").arg(pid)); }, 10000);
}

// A copy of an older install, which every user could run: never used; the
// elevated step installs it again in the safe form, and a refused step
// leaves TUN without the helper.
TEST_F(SystemInstallTest, AnOlderCopyEveryUserCouldRunIsInstalledAgainOrNotUsed) {
    struct Case {
        const char *name;
        std::optional<QStringList> elevation;
        AuthorizeResult result;
        unsigned mode;
    };
    const Case cases[] = {
        {"elevation granted", QStringList(), AuthorizeResult::success, 0750},
        {"elevation refused", QStringList{"sh", "-c", "exit 126", "sh"}, AuthorizeResult::error, 0755}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // As the older step left it: root's, mode 0755, with the right.
        UserHelperService::Options old = options;
        old.user = 0;
        UserHelperService installer(old);
        ASSERT_EQ(test::runTask(installer.authorizeCore(), 30000), AuthorizeResult::success);
        end(installer.startedPid());
        const QByteArray helperFile = QFile::encodeName(installer.installedPath());
        ASSERT_EQ(::chmod(helperFile.constData(), 0755), 0);
        ASSERT_TRUE(carriesNetworkRight(installer.installedPath()));

        options.elevation = c.elevation;
        UserHelperService service(options);
        EXPECT_EQ(test::runTask(service.authorizeCore(), 30000), c.result)
            << readAll(service.debugLogPath()).constData();
        started << service.startedPid();
        struct stat info {};
        ASSERT_EQ(::stat(helperFile.constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.mode);
        EXPECT_TRUE(
            readAll(service.debugLogPath()).contains("The helper installed for all users is not used: "));
        end(service.startedPid());
    }
}

// What pkexec prints and ends with when it gives no rights: the reason names
// what happened, in the user's language.
TEST_F(SystemInstallTest, ARefusedElevationLeavesNothingInstalledAndSaysWhy) {
    struct Case {
        const char *name;
        const char *script;
        const char *locale;
        const char *reason;
    };
    const Case cases[] = {
        {"prompt dismissed", "exit 126", "en", "administrator rights were not granted"},
        {"refused", "echo 'Error executing command as another user: Not authorized' >&2; exit 127", "en",
         "administrator rights were not granted"},
        {"no polkit service",
         "echo 'Error getting authority: Error initializing authority: Could not connect: No such file or "
         "directory' >&2; exit 127",
         "en", "no polkit service runs, so administrator rights could not be asked for"},
        {"no agent",
         "echo 'Error executing command as another user: No authentication agent found.' >&2; exit 127", "en",
         "no authentication agent runs that could ask for administrator rights"},
        {"no polkit service, in Russian", "echo 'Error getting authority: Could not connect' >&2; exit 127",
         "ru", "служба polkit не запущена, поэтому права администратора не удалось запросить"},
        {"pkexec without its rights (a user namespace)", "echo 'pkexec must be setuid root' >&2; exit 127",
         "en", "pkexec could not ask for administrator rights: pkexec must be setuid root"},
        {"pkexec without its rights, in Japanese", "echo 'pkexec must be setuid root' >&2; exit 127", "ja",
         "pkexec が管理者権限を求められませんでした：pkexec must be setuid root"},
        {"another failure", "echo 'cannot write' >&2; exit 1", "en",
         "installing the helper service for all users failed: cannot write"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppMessages::load(*parseLocale(QString::fromLatin1(c.locale)));
        options.elevation = QStringList{"sh", "-c", QString::fromUtf8(c.script), "sh"};
        UserHelperService service(options);
        EXPECT_EQ(test::runTask(service.authorizeCore(), 30000), AuthorizeResult::error);
        EXPECT_EQ(service.failureReason(), QString::fromUtf8(c.reason));
        EXPECT_FALSE(QFile::exists(service.installedPath()));
    }
    AppMessages::load(*parseLocale(QStringLiteral("en")));
}

} // namespace
