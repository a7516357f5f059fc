// The TUN switch of the running application: the real `kerravo` window, run
// as root in the client namespace of a TunWorld under an X server of the
// test's own, with a stored profile and global hot keys. The start key starts
// the proxy; the TUN key makes the client start the helper, the core restart
// under it and the device come up, so a program with no proxy settings goes
// through the profile's node; the TUN key again takes the device, its rule
// and routes away, and once more brings them back; the end of the
// application leaves nothing of ours.

#include "tun_world.h"

#include "models/config.h"
#include "state/preferences.h"
#include "support/private_desktop.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using namespace kerravo;

namespace {

constexpr char device[] = "KvApp0";
constexpr quint16 mixedPort = 7890;
// HID keyboard usages (page 7): S and T; pressed with Ctrl+Alt.
constexpr qint64 keyS = (7 << 16) | 0x16;
constexpr qint64 keyT = (7 << 16) | 0x17;

HotKeyAction hotKey(HotAction action, qint64 key) {
    HotKeyAction a;
    a.action = action;
    a.key = key;
    a.modifiers = {KeyboardModifier::control, KeyboardModifier::alt};
    return a;
}

// Rules by address, so no name has to be resolved: the server's address
// DIRECT, its other address through the node.
QByteArray profileText() {
    return QStringLiteral("proxies:\n"
                          "  - {name: node, type: ss, server: %1, port: %2, cipher: aes-256-gcm, "
                          "password: secret}\n"
                          "rules:\n"
                          "  - IP-CIDR,%3/32,node\n"
                          "  - IP-CIDR,%1/32,DIRECT\n"
                          "  - MATCH,DIRECT\n")
        .arg(QLatin1String(test::TunWorld::serverAddress))
        .arg(test::TunWorld::nodePort)
        .arg(QLatin1String(test::TunWorld::otherServerAddress))
        .toUtf8();
}

struct TunApp : ::testing::Test {
    std::unique_ptr<test::TunWorld> world;
    QProcess node, xserver, app;
    // Another user may pass through it: the application also runs as one.
    QTemporaryDir home{test::UserStage::base() + QStringLiteral("/kerravo-home-XXXXXX")};
    std::unique_ptr<test::UserStage> stage;
    QString display;
    QByteArray output;

    QString appHome() const { return home.filePath(QStringLiteral(".local/share/Kerravo")); }
    QString helperPath() const {
        return QDir(appHome()).filePath(QStringLiteral("helper/KerravoHelperService"));
    }

    void SetUp() override {
        if (const QString why = test::TunWorld::unavailable(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        for (const char *program : {"Xvfb", "xdotool"})
            if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
                GTEST_SKIP() << program << " is not installed (scripts/setup-deps installs it)";
        ASSERT_TRUE(home.isValid());
        world = std::make_unique<test::TunWorld>();
        const QString error = world->setUp();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        const QString failed = world->startNode(node);
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();

        // An X server on a display no other one uses; it says which.
        // Any local user may connect: the application also runs as another user.
        xserver.start(QStringLiteral("Xvfb"),
                      {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-ac"});
        ASSERT_TRUE(test::waitUntil([&] {
            display = QString::fromLatin1(xserver.readAllStandardOutput()).trimmed();
            return !display.isEmpty() || xserver.state() == QProcess::NotRunning;
        }));
        ASSERT_FALSE(display.isEmpty()) << xserver.readAllStandardError().constData();
        display.prepend(QLatin1Char(':'));

        storeConfig();
    }

    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
        // The helper outlives the client by design; the test ends it (and a
        // core a failed run left behind).
        QStringList programs{helperPath(), QDir(test::binDir()).filePath(QStringLiteral("KerravoCore"))};
        if (stage)
            programs << stage->filePath(QStringLiteral("bin/KerravoCore"));
        for (const QString &program : programs)
            for (const qint64 pid : processesInClient(program))
                ::kill(static_cast<pid_t>(pid), SIGKILL);
        for (QProcess *p : {&xserver, &node})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(3000);
            }
        world.reset();
    }

    void storeConfig() {
        Profile profile;
        profile.id = QStringLiteral("1700000000001");
        profile.label = QStringLiteral("tun");
        profile.url = QStringLiteral("https://127.0.0.1:1/sub");
        profile.autoUpdate = false;
        ASSERT_TRUE(QDir().mkpath(appHome() + QStringLiteral("/profiles")));
        QFile file(appHome() + QStringLiteral("/profiles/") + profile.fileName());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(profileText());
        file.close();

        Config config;
        config.profiles = {profile};
        config.currentProfileId = profile.id;
        config.patchClashConfig.mixedPort = mixedPort;
        config.patchClashConfig.tun.device = QLatin1String(device);
        config.networkProps.systemProxy = false;
        config.appSetting.autoCheckUpdate = false;
        config.hotKeyActions = {hotKey(HotAction::start, keyS), hotKey(HotAction::tun, keyT)};
        ASSERT_TRUE(Preferences(QDir(appHome()).filePath(QStringLiteral("shared_preferences.json")))
                        .saveConfig(config));
    }

    // As root, or as another user (nobody), who has no administrator rights.
    void startApp(bool asUser = false) {
        QProcessEnvironment env = test::privateDesktopEnvironment(home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);
        // A panel address nobody answers: nothing leaves the namespace for it.
        env.insert(QStringLiteral("KERRAVO_PANEL_URL"), QStringLiteral("https://127.0.0.1:1"));
        for (const char *name :
             {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            env.remove(QLatin1String(name));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        QString program = QDir(test::binDir()).filePath(QStringLiteral("kerravo"));
        if (asUser) {
            // It runs the application, the helper and the core from where
            // it may reach them; its home is its own.
            stage = std::make_unique<test::UserStage>();
            for (const char *name : {"KerravoCore", "KerravoHelperService", "kerravo"})
                ASSERT_FALSE(stage->stage(QLatin1String(name)).isEmpty()) << name;
            if (QFileInfo(QDir(test::binDir()).filePath(QStringLiteral("assets"))).isDir())
                ASSERT_FALSE(stage->stage(QStringLiteral("assets")).isEmpty());
            program = stage->filePath(QStringLiteral("bin/kerravo"));
            const test::LocalUser user = test::otherUser();
            ASSERT_EQ(
                QProcess::execute(QStringLiteral("chown"),
                                  {"-R", QStringLiteral("%1:%2").arg(user.uid).arg(user.gid), home.path()}),
                0);
            const QStringList command = user.setpriv() << program;
            app.start(command.first(), command.mid(1));
        } else {
            app.start(program, {});
        }
        ASSERT_TRUE(app.waitForStarted(5000));
    }

    bool seen(const QByteArray &text, int limitMs = 60000) {
        return test::waitForOutput(app, output, text, limitMs);
    }

    bool press(const QString &keys) {
        QProcess xdotool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        xdotool.setProcessEnvironment(env);
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
        return xdotool.waitForFinished(10000) && xdotool.exitCode() == 0;
    }

    static bool listening(quint16 port) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        return probe.waitForConnected(500);
    }

    // The proxy started with the start key. The application's own start-up
    // may still stop it once (its status is set to stopped after the profile
    // is applied), so a start that does not stay is pressed again.
    bool startProxy() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!press(QStringLiteral("ctrl+alt+s")))
                return false;
            if (!test::waitUntil([&] { return listening(mixedPort); }, 20000))
                continue;
            test::waitUntil([] { return false; }, 2000);
            if (listening(mixedPort))
                return true;
        }
        return false;
    }

    // Processes in the client namespace running `executable`.
    QList<qint64> processesInClient(const QString &executable) const {
        QList<qint64> found;
        struct stat ns {};
        if (!world ||
            ::stat(QFile::encodeName(QStringLiteral("/run/netns/") + world->client()).constData(), &ns) != 0)
            return found;
        const QString wanted = QFileInfo(executable).canonicalFilePath();
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            struct stat theirs {};
            if (!number ||
                ::stat(QFile::encodeName(QStringLiteral("/proc/%1/ns/net").arg(pid)).constData(), &theirs) !=
                    0 ||
                theirs.st_ino != ns.st_ino || theirs.st_dev != ns.st_dev)
                continue;
            if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == wanted)
                found << pid;
        }
        return found;
    }

    std::optional<QByteArray> fetch(const QString &url) {
        return world->runInClient({"curl", "-sS", "--max-time", "15", url});
    }
    QHostAddress peerOf(const QString &path) const {
        for (const auto &[p, peer] : world->web().requests)
            if (p == path)
                return peer;
        return {};
    }
    std::string routing() {
        return world->tunLeftovers(QLatin1String(device)).join(QLatin1Char(' ')).toStdString();
    }
};

TEST_F(TunApp, TheHotKeyTurnsARealDeviceOnAndOffThroughTheHelperAndTheEndLeavesNothing) {
    startApp();
    // Started, the profile applied, the proxy off and TUN off: no routing of ours.
    ASSERT_TRUE(seen("updateGroups")) << output.constData();
    ASSERT_TRUE(startProxy()) << output.constData();
    EXPECT_EQ(routing(), "");

    // TUN on: the helper is installed into the application home and started,
    // the core restarts under it and makes the device with its rule and routes.
    ASSERT_TRUE(press(QStringLiteral("ctrl+alt+t")));
    ASSERT_TRUE(test::waitUntil([&] { return routing() == "device rule routes rule6 routes6"; }, 60000))
        << routing() << "\n"
        << (output += app.readAll()).constData();
    const QByteArray granted =
        "[APP] message: TUN is on: administrator rights were granted and the core restarted with TUN";
    EXPECT_TRUE(seen(granted)) << output.constData();
    // The set-up and the update of the switch both ask: one authorisation,
    // one helper started, one message.
    QFile debugLog(QDir(appHome()).filePath(QStringLiteral("tun_debug.log")));
    ASSERT_TRUE(debugLog.open(QIODevice::ReadOnly));
    EXPECT_EQ(debugLog.readAll().count("registerService called"), 1);
    EXPECT_EQ(world->ipInClient({"rule", "show", "priority", "8991"}).count("lookup 2085"), 1);
    ASSERT_EQ(processesInClient(helperPath()).size(), 1);
    const QString core = QDir(test::binDir()).filePath(QStringLiteral("KerravoCore"));
    ASSERT_EQ(processesInClient(core).size(), 1);

    // A program with no proxy settings: through the device, directly and
    // through the node (whose side of the link makes that request).
    EXPECT_EQ(fetch(QStringLiteral("http://10.201.0.2:8080/direct")),
              std::optional<QByteArray>("hello /direct"));
    EXPECT_EQ(fetch(QStringLiteral("http://10.201.0.3:8080/node")), std::optional<QByteArray>("hello /node"));
    EXPECT_EQ(peerOf(QStringLiteral("/direct")), QHostAddress(test::TunWorld::clientAddress));
    EXPECT_FALSE(peerOf(QStringLiteral("/node")).isNull());
    EXPECT_NE(peerOf(QStringLiteral("/node")), QHostAddress(test::TunWorld::clientAddress))
        << "the node, not the client, asks for the page";

    // TUN off: the device, its rule and routes go; the core keeps running
    // (under the helper) and a plain fetch goes straight to the server.
    ASSERT_TRUE(press(QStringLiteral("ctrl+alt+t")));
    EXPECT_TRUE(test::waitUntil([&] { return routing().empty(); }, 30000)) << routing();
    EXPECT_EQ(fetch(QStringLiteral("http://10.201.0.3:8080/plain")),
              std::optional<QByteArray>("hello /plain"));
    EXPECT_EQ(peerOf(QStringLiteral("/plain")), QHostAddress(test::TunWorld::clientAddress));
    EXPECT_TRUE(listening(mixedPort));

    // TUN on again: the helper runs already, so only the flag changes (no
    // restart, nothing said) and the running core makes the device again,
    // while the streams of the first run still wait out their close in it.
    ASSERT_TRUE(press(QStringLiteral("ctrl+alt+t")));
    EXPECT_TRUE(test::waitUntil([&] { return routing() == "device rule routes rule6 routes6"; }, 30000))
        << routing() << "\n"
        << (output += app.readAll()).constData();
    EXPECT_EQ(fetch(QStringLiteral("http://10.201.0.3:8080/again")),
              std::optional<QByteArray>("hello /again"));
    EXPECT_NE(peerOf(QStringLiteral("/again")), QHostAddress(test::TunWorld::clientAddress));
    EXPECT_EQ(output.count(granted), 1) << output.constData();

    // The end of the application stops the core; only the helper stays.
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(test::waitUntil([&] { return app.state() == QProcess::NotRunning; }, 30000));
    output += app.readAll();
    EXPECT_TRUE(test::waitUntil([&] { return processesInClient(core).isEmpty(); }, 15000));
    EXPECT_EQ(routing(), "");
    EXPECT_FALSE(listening(mixedPort));
    EXPECT_EQ(processesInClient(helperPath()).size(), 1);
}

// A user's client (not root) has to install the helper for all users through
// the desktop's elevation program. Here nobody can grant the rights (pkexec
// finds no authentication agent to ask with, nor a terminal; or it is not
// installed at all): TUN stays off, the profile is applied without it and the
// message says why.
TEST_F(TunApp, WithoutAdministratorRightsTunStaysOffAndTheMessageSaysWhy) {
    startApp(true);
    ASSERT_TRUE(seen("updateGroups")) << output.constData();
    ASSERT_TRUE(press(QStringLiteral("ctrl+alt+t")));
    // Why nobody could grant them: pkexec is missing, or it found no polkit
    // service or no agent to ask with, or it could not run with its rights,
    // or the answer was no.
    const QStringList reasons =
        QStandardPaths::findExecutable(QStringLiteral("pkexec")).isEmpty()
            ? QStringList{QStringLiteral("installing the helper service for TUN needs administrator "
                                         "rights, and pkexec, which asks for them, is not installed")}
            : QStringList{
                  QStringLiteral("no polkit service runs, so administrator rights could not be asked for"),
                  QStringLiteral("no authentication agent runs that could ask for administrator rights"),
                  QStringLiteral("administrator rights were not granted"),
                  // in a user namespace pkexec runs without its setuid rights
                  QStringLiteral(
                      "pkexec could not ask for administrator rights: pkexec must be setuid root")};
    ASSERT_TRUE(seen("the profile was applied with TUN off.")) << output.constData();
    const auto saidWhy = [&] {
        for (const QString &reason : reasons)
            if (output.contains(
                    QStringLiteral("[APP] message: TUN needs the helper service, which is not available "
                                   "(%1): the profile was applied with TUN off.")
                        .arg(reason)
                        .toUtf8()))
                return true;
        return false;
    };
    EXPECT_TRUE(saidWhy()) << output.constData();
    EXPECT_EQ(routing(), "");
    EXPECT_TRUE(processesInClient(helperPath()).isEmpty());
    // The elevation program was asked, and said no.
    QFile debugLog(QDir(appHome()).filePath(QStringLiteral("tun_debug.log")));
    ASSERT_TRUE(debugLog.open(QIODevice::ReadOnly));
    const QByteArray steps = debugLog.readAll();
    if (const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec")); !pkexec.isEmpty())
        EXPECT_TRUE(steps.contains("Installing the helper for all users: " + pkexec.toUtf8()) &&
                    steps.contains("Install for all users result: false"))
            << steps.constData();
    // The generated configuration has TUN off; the wish stays stored.
    QFile generated(QDir(appHome()).filePath(QStringLiteral("config.json")));
    ASSERT_TRUE(generated.open(QIODevice::ReadOnly));
    EXPECT_EQ(nlohmann::json::parse(generated.readAll().toStdString())["tun"]["enable"], false);
}

} // namespace
