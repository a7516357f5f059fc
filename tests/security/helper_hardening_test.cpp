// The helper installed for all users, tried by another local user: through
// its user's own proxy core, by holding connections, and by a library folder
// that user can write.

#include "core/helper_protocol.h"
#include "core_driver.h"
#include "security_fixture.h"
#include "support/run_task.h"
#include "support/user_stage.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kerravo;
using json = nlohmann::json;
using kerravo::test::text;

namespace {

bool writeExecutable(const QString &path, const QByteArray &content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() &&
           ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
}

// Installs the copy for all users into `dir` for `owner`; what it said.
std::pair<int, QByteArray> install(const QString &dir, const test::LocalUser &owner, const QString &core) {
    QProcess step;
    step.setProcessChannelMode(QProcess::MergedChannels);
    step.start(test::binDir() + "/KerravoHelperService",
               {"--install-system=" + dir, "--user=" + QString::number(owner.uid), "--core", core});
    step.waitForFinished(20000);
    return {step.exitCode(), step.readAll()};
}

// A Python program run as `user`: what it printed.
QByteArray runPython(const test::LocalUser &user, const QString &program, int limitMs = 120000) {
    QProcess p;
    const QStringList command = user.setpriv() << test::systemPython() << "-c" << program;
    p.start(command.first(), command.mid(1));
    p.waitForFinished(limitMs);
    return p.readAllStandardOutput();
}

struct InstalledHelper : ::testing::Test {
    test::UserStage stage;
    const test::LocalUser owner = test::installingUser();
    QProcess helper;
    quint16 port = 0;
    QString own;

    QString systemDir() const { return stage.filePath(QStringLiteral("libexec/kerravo")); }

    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "installing for all users needs root";
        ASSERT_TRUE(stage.isValid());
        const auto [code, said] = install(systemDir(), owner, test::binDir() + "/KerravoCore");
        ASSERT_EQ(code, 0) << said.constData();
        own = stage.userFolder(QStringLiteral("owner"), owner.uid, owner.gid);
        ASSERT_FALSE(own.isEmpty());
    }
    void TearDown() override {
        if (helper.state() != QProcess::NotRunning) {
            helper.kill();
            helper.waitForFinished(5000);
        }
    }
    // The installed helper as its user, with this many descriptors at most.
    void startHelper(int descriptors) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), own);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), own);
        helper.setProcessEnvironment(env);
        helper.setWorkingDirectory(own);
        helper.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList command = QStringList{"prlimit", QStringLiteral("--nofile=%1").arg(descriptors)}
                                    << owner.setpriv()
                                    << QStringList{systemDir() + "/KerravoHelperService", "--port", "0"};
        helper.start(command.first(), command.mid(1));
        QByteArray said;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                said += helper.readAll();
                return said.contains("listening on ") || helper.state() == QProcess::NotRunning;
            },
            15000));
        port = quint16(said.mid(said.indexOf("listening on ") + 13).split('\n').value(0).toUInt());
        ASSERT_NE(port, 0) << said.constData();
    }
    // The owner's core, run as the owner, with a mixed port: the port, or 0.
    quint16 startOwnersCore(test::CoreDriver &core) {
        const QString coreHome = stage.userFolder(QStringLiteral("core-home"), owner.uid, owner.gid);
        const QString wrapper = stage.filePath(QStringLiteral("core-as-owner"));
        if (!writeExecutable(wrapper, QStringLiteral("#!/bin/sh\nexec setpriv --reuid=%1 --regid=%2 "
                                                     "--clear-groups --inh-caps=-all %3 \"$@\"\n")
                                          .arg(owner.uid)
                                          .arg(owner.gid)
                                          .arg(stage.stage(QStringLiteral("KerravoCore")))
                                          .toUtf8()) ||
            !core.start(wrapper))
            return 0;
        const auto call = [&](const char *method, json data = nullptr) {
            return test::runTask(core.call(method, std::move(data)), 11000).value_or(std::nullopt);
        };
        if (call("initClash", text({{"home-dir", coreHome.toStdString()}, {"version", 10}})) != json(true))
            return 0;
        call("startLog");
        QFile config(coreHome + "/config.json");
        if (!config.open(QIODevice::WriteOnly))
            return 0;
        config.write(
            json({{"mixed-port", 0}, {"mode", "rule"}, {"log-level", "info"}, {"rules", {"MATCH,DIRECT"}}})
                .dump()
                .c_str());
        config.close();
        ::chown(QFile::encodeName(config.fileName()).constData(), owner.uid, owner.gid);
        if (call("setupConfig", text({{"selected-map", json::object()}, {"test-url", ""}})) != json("") ||
            call("startListener") != json(true))
            return 0;
        quint16 mixedPort = 0;
        test::waitUntil([&] { return (mixedPort = core.mixedPortFromLog()) != 0; });
        return mixedPort;
    }
    // A ping with a challenge from a program of the owner's, as its client
    // sends it: its status ("000": no answer).
    QByteArray ownerPing() {
        QProcess curl;
        const QStringList command = owner.setpriv()
                                    << "curl"
                                    << "-s"
                                    << "-m"
                                    << "10"
                                    << "-o"
                                    << "/dev/null"
                                    << "-w"
                                    << "%{http_code}"
                                    << "-H"
                                    << QStringLiteral("%1: %2").arg(
                                           QLatin1String(helperprotocol::challengeHeader),
                                           QString(2 * helperprotocol::nonceBytes, QLatin1Char('c')))
                                    << QStringLiteral("http://127.0.0.1:%1/ping").arg(port);
        curl.start(command.first(), command.mid(1));
        curl.waitForFinished(20000);
        return curl.readAllStandardOutput();
    }
};

} // namespace

// Another user sends pings through the owner's own mixed port: they reach the
// helper from the owner's core, as the owner's. They are refused before they
// spend the owner's budget, and the owner's client still proves the helper.
TEST_F(InstalledHelper, PingsThroughItsUsersCoreAreRefusedAndLeaveItsUserTheHelper) {
    startHelper(1024);
    test::CoreDriver core;
    const quint16 mixedPort = startOwnersCore(core);
    ASSERT_NE(mixedPort, 0);

    // As many pings as the budget holds many times over, each through a
    // tunnel of the owner's mixed port to the helper.
    const QString flood = QStringLiteral(R"(
import socket
statuses = []
for i in range(200):
    s = socket.create_connection(('127.0.0.1', %1))
    s.sendall(b'CONNECT 127.0.0.1:%2 HTTP/1.1\r\nHost: 127.0.0.1:%2\r\n\r\n')
    head = b''
    while b'\r\n\r\n' not in head:
        got = s.recv(1)
        if not got: break
        head += got
    s.sendall(b'GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n%3: %4\r\n\r\n')
    answer = b''
    while True:
        got = s.recv(4096)
        if not got: break
        answer += got
    statuses.append(answer[9:12].decode() or 'none')
    s.close()
print(' '.join(statuses))
)")
                              .arg(mixedPort)
                              .arg(port)
                              .arg(QLatin1String(helperprotocol::challengeHeader))
                              .arg(QString(2 * helperprotocol::nonceBytes, QLatin1Char('c')));
    const QByteArray statuses = runPython(test::otherUser(), flood);
    EXPECT_EQ(statuses.count("403"), 200) << statuses.constData();
    EXPECT_EQ(ownerPing(), "200") << "the owner's client was refused after the flood";
}

// Another user opens tunnels through the owner's mixed port to the helper and
// sends nothing on them: they come from the owner's core, as the owner's, yet
// they take none of the room the owner's own client has.
TEST_F(InstalledHelper, SilentTunnelsThroughItsUsersCoreLeaveItsUserTheHelper) {
    startHelper(1024);
    test::CoreDriver core;
    const quint16 mixedPort = startOwnersCore(core);
    ASSERT_NE(mixedPort, 0);
    const QString hold = QStringLiteral(R"(
import socket, sys
held = []
for i in range(40):
    s = socket.create_connection(('127.0.0.1', %1))
    s.sendall(b'CONNECT 127.0.0.1:%2 HTTP/1.1\r\nHost: 127.0.0.1:%2\r\n\r\n')
    head = b''
    while b'\r\n\r\n' not in head:
        got = s.recv(1)
        if not got: break
        head += got
    if head.startswith(b'HTTP/1.1 200'):
        held.append(s)
print('holding', len(held))
sys.stdout.flush()
sys.stdin.read()
)")
                             .arg(mixedPort)
                             .arg(port);
    QProcess holder;
    const QStringList command = test::otherUser().setpriv() << test::systemPython() << "-c" << hold;
    holder.start(command.first(), command.mid(1));
    QByteArray said;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            said += holder.readAllStandardOutput();
            return said.contains('\n') || holder.state() == QProcess::NotRunning;
        },
        30000));
    const int held = said.mid(said.indexOf("holding ") + 8).trimmed().toInt();
    ASSERT_GE(held, 16) << "fewer tunnels than one user's share of the helper: " << said.constData();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ownerPing(), "200")
            << "the owner's client found no room while tunnels of its core were held";
    holder.closeWriteChannel();
    holder.waitForFinished(10000);
}

// Another user holds more connections than the helper has descriptors, each
// sending its request a byte now and then: only a few are taken, the rest
// closed at once, and the helper keeps descriptors for its user's client.
TEST_F(InstalledHelper, ConnectionsHeldByAnotherUserLeaveItsUserTheHelper) {
    startHelper(96);
    const QString hold = QStringLiteral(R"(
import socket, sys, threading, time
held = []
for i in range(120):
    s = socket.create_connection(('127.0.0.1', %1))
    try:
        s.sendall(b'GET /ping HTTP/1.1\r\nContent-Length: 65536\r\n\r\nx')
    except OSError:
        pass
    held.append(s)
print('holding', len(held))
sys.stdout.flush()
# A byte on each now and then, as a slow client would send its body.
def trickle():
    while True:
        time.sleep(2)
        for s in held:
            try:
                s.send(b'x')
            except OSError:
                pass
threading.Thread(target=trickle, daemon=True).start()
sys.stdin.read()
)")
                             .arg(port);
    QProcess holder;
    const QStringList command = test::otherUser().setpriv() << test::systemPython() << "-c" << hold;
    holder.start(command.first(), command.mid(1));
    QByteArray said;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            said += holder.readAllStandardOutput();
            return said.contains('\n') || holder.state() == QProcess::NotRunning;
        },
        30000));
    ASSERT_TRUE(said.contains("holding 120")) << said.constData();
    EXPECT_EQ(ownerPing(), "200") << "the owner's client found no room while another user held connections";
    holder.closeWriteChannel();
    holder.waitForFinished(10000);
}

// The install takes a library search folder only where root alone can put a
// library: an absolute folder of another user, or one anyone may write, is
// refused; the programs that get the right name none.
TEST(HelperInstall, RefusesALibraryFolderThatUsersOtherThanRootCanChange) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "installing for all users needs root";
    const test::LocalUser owner = test::installingUser();
    const QString program = test::binDir() + "/planted/absolute_search_path";
    const QString folder = test::binDir() + "/planted/absolute-lib";
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Case {
        const char *name;
        uid_t user;
        unsigned mode;
    };
    for (const Case &c : {Case{"the installing user's", owner.uid, 0755}, Case{"open to all", 0, 0777},
                          Case{"open to root's group", 0, 0775}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), c.user, 0), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.mode), 0);
        test::UserStage stage;
        const QString dir = stage.filePath(QStringLiteral("libexec/kerravo"));
        const auto [code, said] = install(dir, owner, program);
        EXPECT_EQ(code, 1) << said.constData();
        EXPECT_TRUE(said.contains("which users other than root can change")) << said.constData();
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList())
            << "something was installed";
    }
    ::chown(QFile::encodeName(folder).constData(), 0, 0);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    QDir(folder).removeRecursively();

    // Folders the loader reads otherwise than the install: the files of the
    // process that runs the program, or a link its owner may point elsewhere.
    QFile placeholder(test::binDir() + "/planted/rewritable_search_path");
    ASSERT_TRUE(placeholder.open(QIODevice::ReadOnly));
    const QByteArray image = placeholder.readAll();
    const qsizetype at = image.indexOf("/kerravo-search-path-");
    ASSERT_GE(at, 0);
    const qsizetype room = image.indexOf('\0', at) - at;
    test::UserStage linkStage;
    const QString links = linkStage.userFolder(QStringLiteral("links"), owner.uid, owner.gid);
    ASSERT_FALSE(links.isEmpty());
    ASSERT_EQ(::symlink("/usr/lib", QFile::encodeName(links + "/lib").constData()), 0);
    ASSERT_EQ(::lchown(QFile::encodeName(links + "/lib").constData(), owner.uid, owner.gid), 0);
    const struct {
        QString folder;
        bool installed;
    } folders[] = {
        {QStringLiteral("/proc/self/cwd"), false},  {QStringLiteral("/proc/self/root/usr/lib"), false},
        {QStringLiteral("/dev/fd/3"), false},       {links + "/lib", false},
        {QStringLiteral("/usr/lib/../lib"), false}, {QStringLiteral("/usr/./lib"), false},
        {QStringLiteral("/usr/lib"), true},         {QStringLiteral("/usr/lib/kerravo-not-made-yet"), true},
    };
    for (const auto &f : folders) {
        SCOPED_TRACE(f.folder.toStdString());
        const QByteArray folder = QFile::encodeName(f.folder);
        ASSERT_LT(folder.size(), room);
        test::UserStage stage;
        const QString program = stage.filePath(QStringLiteral("core"));
        ASSERT_TRUE(
            writeExecutable(program, QByteArray(image).replace(at, room, folder.leftJustified(room, '\0'))));
        const QString dir = stage.filePath(QStringLiteral("libexec/kerravo"));
        const auto [code, said] = install(dir, owner, program);
        EXPECT_EQ(code, f.installed ? 0 : 1) << said.constData();
        if (!f.installed) {
            EXPECT_TRUE(said.contains("which leads elsewhere")) << said.constData();
            EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList())
                << "something was installed";
        }
    }

    for (const char *name : {"KerravoHelperService", "KerravoCore"}) {
        QProcess readelf;
        readelf.start(QStringLiteral("readelf"), {"-d", test::binDir() + "/" + name});
        ASSERT_TRUE(readelf.waitForFinished(10000));
        const QByteArray dynamic = readelf.readAllStandardOutput();
        EXPECT_FALSE(dynamic.contains("RPATH") || dynamic.contains("RUNPATH")) << name << dynamic.constData();
    }
}
