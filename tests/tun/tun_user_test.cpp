// The helper installed for all users, tried by the users of this machine in
// network namespaces the test makes: only the user it was installed for may
// run it; that user cannot make it run anything but its own core, nor hand
// the right to a program of theirs; the device of that user's core carries
// only their traffic; and a second helper started meanwhile leaves the
// running one's routing alone.

#include "tun_world.h"

#include "core/helper_client.h"
#include "core/helper_protocol.h"
#include "support/run_task.h"

#include <QFile>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/xattr.h>

using namespace kerravo;

namespace {

// A file that cannot be opened reads as empty, just like a file with nothing in it. A caller that
// takes empty to mean "nothing was written" must therefore know that the file exists and can be
// read.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A short write counts as a failure. The mode set at the end comes to 0755, so the users the tests
// switch to can read and run the file although root wrote it.
bool writeExecutable(const QString &path, const QByteArray &text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() &&
           file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                               QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                               QFileDevice::ExeOther);
}

// Reads the file capability straight from the extended attribute. Without the attribute getxattr
// gives -1 and the answer is false. The first data word holds capabilities 0 to 31, so
// CAP_NET_ADMIN, number 12, is tested there as bit 0x1000.
bool carriesNetworkRight(const QString &path) {
    vfs_cap_data cap{};
    const ssize_t size =
        ::getxattr(QFile::encodeName(path).constData(), "security.capability", &cap, sizeof(cap));
    // The size constant is cast to a signed type on purpose: compared as unsigned, the -1 of a
    // failed getxattr would turn into a huge size and pass the test.
    return size >= ssize_t(XATTR_CAPS_SZ_2) && (cap.data[0].permitted & (1u << CAP_NET_ADMIN));
}

// A helper started as someone: what it printed first, or why it ended.
struct Started {
    // Held by pointer because a QProcess can be neither copied nor moved, while Started is
    // returned by value. Dropping the Started kills a helper that still runs, so a test that stops
    // early leaves none behind.
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    // Standard output and error together, in the order they arrived, read until the helper
    // listens, ends or runs out of time.
    QByteArray said;
    // Stays 0 when no listening line was seen, which the tests take as "it did not start".
    quint16 port = 0;
};
// Reports no failure of its own: after at most 15 seconds the caller gets whatever was printed and
// judges by the port and the text. An empty working folder means the test's own.
Started startHelper(const QStringList &command, const QString &workingDir = {},
                    const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment()) {
    Started s;
    s.process->setProcessChannelMode(QProcess::MergedChannels);
    s.process->setProcessEnvironment(env);
    if (!workingDir.isEmpty())
        s.process->setWorkingDirectory(workingDir);
    s.process->start(command.first(), command.mid(1));
    test::waitUntil(
        [&] {
            s.said += s.process->readAll();
            return s.said.contains("listening on ") || s.process->state() == QProcess::NotRunning;
        },
        15000);
    // Picks up what was written between the last read in the wait and the end of the process; a
    // refusal printed just before the exit would otherwise be lost.
    s.said += s.process->readAll();
    // The searched text is 13 characters long, so the number starts at offset 13: "listening on
    // 40123" followed by a line break gives 40123. Text that is no number gives 0.
    if (const qsizetype at = s.said.indexOf("listening on "); at >= 0)
        s.port = static_cast<quint16>(s.said.mid(at + 13).split('\n').value(0).toUInt());
    return s;
}

// Installs the helper and the core for one user into a fresh folder before each test. The tests
// then start that installed copy under various users and look at what it lets them do.
struct TunSystemCopy : ::testing::Test {
    std::unique_ptr<test::TunWorld> world;
    test::UserStage stage;
    const test::LocalUser owner = test::installingUser();

    QString systemDir() const { return stage.filePath(QStringLiteral("libexec/kerravo")); }

    // A skip or a failed assertion here keeps the test body from running, but TearDown still
    // follows, so it has to cope with a world that was not made or is only half set up.
    void SetUp() override {
        if (const QString why = test::TunWorld::unavailable(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(stage.isValid());
        // Once set up, the world leaves this thread in the client namespace. Processes inherit the
        // namespace of the thread that starts them, so the installer and the helpers below all run
        // there and the host's routing stays out of it.
        world = std::make_unique<test::TunWorld>();
        const QString error = world->setUp();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        // The elevated step as the client runs it for its user.
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(test::binDir() + "/KerravoHelperService",
                      {"--install-system=" + systemDir(), "--user=" + QString::number(owner.uid), "--core",
                       test::binDir() + "/KerravoCore"});
        ASSERT_TRUE(install.waitForFinished(20000));
        ASSERT_EQ(install.exitCode(), 0) << install.readAll().constData();
    }
    void TearDown() override { world.reset(); }
};

// Checks the installed files first, then sets traps that would leave a mark if run, and starts the
// helper as three users. The mark file is read at the end, after the last helper has had time to
// quit.
TEST_F(TunSystemCopy, NoOtherUserMayRunItAndItsUserCannotMakeItRunAnythingElseWithTheRight) {
    struct Form {
        const char *name;
        QString path;
        gid_t group;
        unsigned mode;
        bool right;
    };
    // Two barriers work together. Mode 0750 with the owner's group keeps everyone outside that
    // group from running the file that carries the right; the recorded user id is for members of
    // the group who are not the owner. The core may be run by anyone and therefore must not carry
    // the right itself.
    const Form forms[] = {
        {"the folder", systemDir(), 0, 0755, false},
        {"the helper", systemDir() + "/KerravoHelperService", owner.gid, 0750, true},
        {"the core", systemDir() + "/KerravoCore", 0, 0755, false},
        {"the record of its user", systemDir() + "/KerravoHelperService.user", 0, 0644, false},
    };
    for (const Form &f : forms) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(f.path).constData(), &info), 0) << f.name;
        EXPECT_EQ(info.st_uid, 0u) << f.name;
        EXPECT_EQ(info.st_gid, f.group) << f.name;
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a file
        // that gained one of those fails too: 04755 is not 0755.
        EXPECT_EQ(info.st_mode & 07777, f.mode) << f.name;
        EXPECT_EQ(carriesNetworkRight(f.path), f.right) << f.name;
    }

    // What a user would have it run with the right: an "ip" of theirs first
    // in the search path, and a script in the working folder that
    // "--core /bin/sh" and a start naming "/bin/sh" would run.
    const QString trap = stage.filePath(QStringLiteral("trap"));
    const QString marks = stage.filePath(QStringLiteral("marks"));
    ASSERT_TRUE(QDir().mkpath(trap));
    // The mode mkpath gives depends on the umask. The other users must be able to enter the folder
    // and run what is in it, or the trap would stay unused for the wrong reason.
    ASSERT_EQ(::chmod(QFile::encodeName(trap).constData(), 0755), 0);
    QFile marksFile(marks);
    // Created empty beforehand, so that an empty read at the end means that nothing was appended,
    // not that the file is missing.
    ASSERT_TRUE(marksFile.open(QIODevice::WriteOnly));
    marksFile.close();
    // Writable by all, because a trapped program would run under one of the users' ids. Were its
    // append refused, it would look as if it had never run.
    ASSERT_EQ(::chmod(QFile::encodeName(marks).constData(), 0666), 0);
    // Notes which script ran, under which user id and with which effective capabilities, so a
    // failure shows at once whether the right was passed on.
    const QByteArray mark =
        "echo \"$0 $(id -u) $(grep CapEff /proc/self/status)\" >> " + marks.toUtf8() + "\n";
    ASSERT_TRUE(writeExecutable(trap + "/ip", "#!/bin/sh\n" + mark));
    // Needs no interpreter line, since it is meant as an argument: "/bin/sh 4242", started in this
    // folder, would read it as a script. The same "4242" is handed to startCore below.
    ASSERT_TRUE(writeExecutable(trap + "/4242", mark));

    EXPECT_EQ(readAll(systemDir() + "/KerravoHelperService.user"), QByteArray::number(owner.uid) + "\n");

    struct Case {
        const char *name;
        test::LocalUser user;
        bool runs;
        QByteArray says; // why it does not
    };
    // The first user is stopped by the file mode, before any code of the helper runs. The second
    // has the same user id but the owner's group, so the system lets the start through and the
    // helper itself must refuse. Only the third gets as far as listening.
    const Case cases[] = {{"another user", test::otherUser(), false, "Permission denied"},
                          {"another user in the installing user's group",
                           test::LocalUser{test::otherUser().uid, owner.gid}, false,
                           "this helper is installed for user " + QByteArray::number(owner.uid) + " alone"},
                          {"the installing user", owner, true, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString own =
            stage.userFolder(QStringLiteral("user-%1").arg(c.user.uid), c.user.uid, c.user.gid);
        ASSERT_FALSE(own.isEmpty());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The trap folder goes in front of the real search path: a lookup of "ip" by name through
        // this path would find the script, while other programs are still found.
        env.insert(QStringLiteral("PATH"), trap + ":" + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("HOME"), own);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), own);
        Started helper = startHelper(c.user.setpriv() + QStringList{systemDir() + "/KerravoHelperService",
                                                                    "--port", "0", "--core", "/bin/sh"},
                                     trap, env);
        if (!c.runs) {
            EXPECT_EQ(helper.port, 0) << helper.said.constData();
            EXPECT_TRUE(helper.said.contains(c.says)) << helper.said.constData();
            // A refused helper has no port to talk to, so the client checks below are for the
            // installing user alone.
            continue;
        }
        ASSERT_NE(helper.port, 0) << helper.said.constData();
        // The token path is spelled out because the helper was given its own config folder through
        // XDG_CONFIG_HOME, which differs from the one in the test's environment.
        HelperClient client(helper.port, nullptr, own + "/Kerravo/helper-token");
        EXPECT_EQ(test::runTask(client.passesNetworkRight(), 10000), std::optional<bool>(true));
        // Compared with a filled optional, so the helper has to answer with a refusal. A call that
        // brought no result at all would fail here instead of passing for one.
        EXPECT_EQ(
            test::runTask(client.startCore(QStringLiteral("/bin/sh"), QStringLiteral("4242"), {}), 10000),
            std::optional<bool>(false));
        EXPECT_EQ(test::runTask(client.quit(), 10000), std::optional<bool>(true));
        helper.process->waitForFinished(5000);
    }
    // Neither the user's "ip" nor their script ever ran.
    EXPECT_EQ(readAll(marks), QByteArray());
}

TEST_F(TunSystemCopy, ALibraryPlantedWhereItStartsIsNotLoaded) {
    // "libcrypto.so.3", which the helper links, left in the folder the helper
    // starts in by the installing user or by another user of that user's
    // group: loaded, it would run before the helper's first check, with the
    // right, and end the helper after leaving its mark.
    const QString planted = test::binDir() + "/planted/libcrypto.so.3";
    ASSERT_TRUE(QFile::exists(planted)) << planted.toStdString();
    struct Case {
        const char *name;
        test::LocalUser user;
        QByteArray says;
    };
    // The expected texts show that the helper got as far as its own code in both cases: the
    // owner's listens, the other user's prints its refusal. A helper ended by the planted library
    // would print neither.
    const Case cases[] = {{"the installing user", owner, "listening on "},
                          {"another user in the installing user's group",
                           test::LocalUser{test::otherUser().uid, owner.gid},
                           "this helper is installed for user " + QByteArray::number(owner.uid) + " alone"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder =
            stage.userFolder(QStringLiteral("planted-%1").arg(c.user.uid), c.user.uid, c.user.gid);
        ASSERT_FALSE(folder.isEmpty());
        const QString library = folder + "/libcrypto.so.3";
        ASSERT_TRUE(QFile::copy(planted, library));
        // The copy was made by root. Handing it over makes it look exactly like a file the user
        // put there, so ownership cannot be what keeps it from being loaded.
        ASSERT_EQ(::chown(QFile::encodeName(library).constData(), c.user.uid, c.user.gid), 0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), folder);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder);
        Started helper =
            startHelper(c.user.setpriv() + QStringList{systemDir() + "/KerravoHelperService", "--port", "0"},
                        folder, env);
        EXPECT_TRUE(helper.said.contains(c.says)) << helper.said.constData();
        EXPECT_FALSE(QFile::exists(folder + "/planted.mark"))
            << readAll(folder + "/planted.mark").constData();
        // Only the owner's helper listens. Asking it about the right shows that whatever keeps the
        // library out has not cost the helper its purpose.
        if (helper.port != 0) {
            HelperClient client(helper.port, nullptr, folder + "/Kerravo/helper-token");
            EXPECT_EQ(test::runTask(client.passesNetworkRight(), 10000), std::optional<bool>(true));
            EXPECT_EQ(test::runTask(client.quit(), 10000), std::optional<bool>(true));
        }
        helper.process->waitForFinished(5000);
    }
}

TEST_F(TunSystemCopy, AnotherUsersFloodOfPingsLeavesItsUserTheHelper) {
    const QString own = stage.userFolder(QStringLiteral("owner"), owner.uid, owner.gid);
    ASSERT_FALSE(own.isEmpty());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), own);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), own);
    Started helper = startHelper(
        owner.setpriv() + QStringList{systemDir() + "/KerravoHelperService", "--port", "0"}, own, env);
    ASSERT_NE(helper.port, 0) << helper.said.constData();

    // As fast as one program can, each ping asking for a nonce.
    const QString url = QStringLiteral("http://127.0.0.1:%1/ping").arg(helper.port);
    // With -w curl prints a status for each request, which is what gets counted below. The header
    // value is two characters for each nonce byte, and "c" is a hex digit, so it has the shape of
    // a nonce written in hex.
    QStringList curl{"curl",
                     "-s",
                     "-o",
                     "/dev/null",
                     "-w",
                     "%{http_code}\\n",
                     "-H",
                     QStringLiteral("%1: %2").arg(helperprotocol::challengeHeader,
                                                  QString(2 * helperprotocol::nonceBytes, QLatin1Char('c')))};
    // All 200 addresses go to a single curl, so no process start slows the pings down.
    for (int i = 0; i < 200; ++i)
        curl << url;
    QProcess flood;
    flood.start(test::otherUser().setpriv().first(), test::otherUser().setpriv().mid(1) + curl);
    ASSERT_TRUE(flood.waitForFinished(60000));
    const QByteArray statuses = flood.readAllStandardOutput();
    // At least one 429 (too many requests) proves that the flood reached the limit. Without it,
    // the owner's success below would say nothing about how the limit treats different callers.
    EXPECT_GT(statuses.count("429"), 0)
        << "the other user's pings are still limited: " << statuses.constData();

    // The owner's client proves the helper and has it start the core with the right.
    HelperClient client(helper.port, nullptr, own + "/Kerravo/helper-token");
    EXPECT_EQ(test::runTask(client.passesNetworkRight(), 10000), std::optional<bool>(true));
    EXPECT_EQ(test::runTask(client.startCore(systemDir() + "/KerravoCore", QStringLiteral("1"), {}), 10000),
              std::optional<bool>(true));
    EXPECT_EQ(test::runTask(client.quit(), 10000), std::optional<bool>(true));
    helper.process->waitForFinished(5000);
}

// The step that installs the copy for all users, as root.
TEST(TunSystemInstall, RefusesAProgramThatSearchesLibrariesInTheWorkingFolderOrBelowIt) {
    // Needs root but no namespaces or TUN device: an installation that is refused never gets to
    // routing, so the checks of TunWorld are not used here.
    if (::geteuid() != 0)
        GTEST_SKIP() << "installing for all users needs root";
    const test::LocalUser owner = test::installingUser();
    const QString helper = test::binDir() + "/KerravoHelperService", core = test::binDir() + "/KerravoCore";
    struct Case {
        const char *name;
        QString helper, core;
        QByteArray says;
    };
    // Each case swaps one of the two programs. In the first the planted helper is itself the
    // installer and must refuse its own file; in the second the real helper must refuse the core
    // it is given. An empty entry in a library search path means the working folder to the loader.
    const Case cases[] = {{"a helper whose search path is empty entries",
                           test::binDir() + "/planted/helper_searching_the_working_folder", core,
                           "searches for libraries in the working folder"},
                          {"a core whose search path holds a relative folder", helper,
                           test::binDir() + "/planted/relative_search_path",
                           "searches for libraries in \"lib\", relative to"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new stage for each case, so files left by one cannot be mistaken for files of the
        // next.
        test::UserStage stage;
        ASSERT_TRUE(stage.isValid());
        const QString dir = stage.filePath(QStringLiteral("libexec/kerravo"));
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(c.helper,
                      {"--install-system=" + dir, "--user=" + QString::number(owner.uid), "--core", c.core});
        ASSERT_TRUE(install.waitForFinished(20000));
        const QByteArray said = install.readAll();
        EXPECT_EQ(install.exitCode(), 1) << said.constData();
        EXPECT_TRUE(said.contains(c.says)) << said.constData();
        // Hidden files are listed too, so a half-written file under a dotted name would count. A
        // folder that was not created lists as empty, which is just as good here.
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList())
            << "something was installed";
    }
}

// A user's TUN run through the copy installed for them.
struct TunAsUser : ::testing::Test {
    std::unique_ptr<test::TunWorld> world;
    std::unique_ptr<test::TunRun> run;

    void SetUp() override {
        if (const QString why = test::TunWorld::unavailable(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        world = std::make_unique<test::TunWorld>();
        const QString error = world->setUp();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        test::TunRun::Options options;
        options.helperAsUser = true;
        run = std::make_unique<test::TunRun>(*world, options);
        const QString failed = run->start();
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }
    void TearDown() override {
        // The run goes first: it keeps a reference to the world, and its processes live in the
        // namespaces that the world removes.
        run.reset();
        world.reset();
    }

    // Whether `user`'s stream to the server went into the device: the
    // profile rejects the server's own address, which outside it answers.
    std::optional<bool> captured(const test::LocalUser &user, const QString &path) {
        const QStringList curl{"curl", "-sS", "--max-time", "10",
                               QStringLiteral("http://%1:8080%2").arg(test::TunWorld::serverAddress, path)};
        // No output means that curl failed, which inside the device is the profile's rejection. A
        // time-out of curl counts the same way, so "captured" on its own does not prove that the
        // device works; the test also fetches a page by name through it.
        const auto got = world->runInClientAs(user, curl);
        if (!got)
            return true;
        // The web server echoes the path: root asking for "/first-0" outside the device gets
        // "hello /first-0", which makes the answer false.
        if (*got == "hello " + path.toUtf8())
            return false;
        // A reply that is neither a rejection nor the echo fits no case. The empty optional equals
        // neither true nor false, so the comparison in the test fails.
        return std::nullopt;
    }
};

// First sees whose traffic the device takes, then starts two more helpers on the running port and
// checks that routing and traffic are as before, and last stops the listener to see that the
// user's routing goes while root's stays.
TEST_F(TunAsUser, TheDeviceCarriesOnlyItsUsersTrafficAndASecondHelperLeavesTheRoutingAlone) {
    const test::LocalUser owner = test::installingUser();
    // A route of root's own core, in root's table: the user's run must leave it be.
    ASSERT_EQ(world->ipInClient({"-4", "route", "replace", "10.99.0.0/24", "dev", "lo", "table", "2085"}),
              "");
    EXPECT_TRUE(world->ipInClient({"rule", "show"}).contains(QStringLiteral("uidrange %1-%1").arg(owner.uid)))
        << world->ipInClient({"rule", "show"}).toStdString();
    struct Case {
        const char *name;
        test::LocalUser user;
        bool captured;
    };
    const Case cases[] = {{"its user", owner, true},
                          {"another user", test::otherUser(), false},
                          {"root", test::LocalUser{0, 0}, false}};
    for (const Case &c : cases)
        EXPECT_EQ(captured(c.user, QStringLiteral("/first-%1").arg(c.user.uid)), c.captured) << c.name;

    // A second helper, on the running one's port: the user's own is refused
    // before it touches anything, another user cannot even start it.
    struct Second {
        const char *name;
        test::LocalUser user;
        QByteArray says;
    };
    const Second seconds[] = {{"its user", owner, "another helper of this user runs"},
                              {"another user", test::otherUser(), "Permission denied"}};
    for (const Second &s : seconds) {
        // The running helper's full command, with its private mount and its switch of user, so the
        // owner's second start differs from the first in the port appended below. The other user
        // gets the bare helper, which is not expected to start at all.
        QStringList command = run->helperCommand();
        if (s.user.uid != owner.uid)
            command = s.user.setpriv() + QStringList{run->systemDir() + "/KerravoHelperService"};
        command << "--port" << QString::number(run->helperPort());
        const Started second = startHelper(command);
        // waitForFinished gives false for a process that has already ended, so the state is looked
        // at first. The exit code below means something only once the process is gone.
        EXPECT_TRUE(second.process->state() == QProcess::NotRunning || second.process->waitForFinished(5000));
        EXPECT_NE(second.process->exitCode(), 0) << s.name;
        EXPECT_TRUE(second.said.contains(s.says)) << s.name << ": " << second.said.constData();
    }
    // The order is that of tunLeftovers: the device, then rule and routes for IPv4, then the same
    // for IPv6. All five words together mean that nothing was taken away.
    EXPECT_EQ(run->leftovers().join(' '), QStringLiteral("device rule routes rule6 routes6"));
    EXPECT_EQ(captured(owner, QStringLiteral("/after")), true);
    // The same server that is rejected by address answers by name: the profile sends direct.test
    // out directly, ahead of its final reject. This shows that name lookups and forwarding through
    // the device still work after the second helpers.
    EXPECT_EQ(
        world->runInClientAs(owner, {"curl", "-sS", "--max-time", "15", "http://direct.test:8080/named"}),
        std::optional<QByteArray>("hello /named"));

    // The user's routing goes with the run; root's route stays.
    ASSERT_EQ(run->call(ActionMethod::stopListener), nlohmann::json(true));
    // "routes" is left out of the condition on purpose: leftovers also looks into root's table,
    // where the route added at the top of this test remains, so that word is expected to stay.
    EXPECT_TRUE(test::waitUntil([&] {
        const QStringList left = run->leftovers();
        return !left.contains("device") && !left.contains("rule") && !left.contains("rule6");
    })) << run->leftovers().join(' ').toStdString();
    EXPECT_TRUE(world->ipInClient({"-4", "route", "show", "table", "2085"}).contains("10.99.0.0/24"))
        << "the user's run removed root's routing";
}

} // namespace
