/*
 * Checks that switching the desktop proxy on and off returns the user's settings unchanged. The
 * fixture tests run LinuxSystemProxy against gsettings and a KDE file in a temporary home, and
 * compare a snapshot taken before the start with one taken after the stop. Environment variables
 * set in SetUp steer the gsettings processes of the tests and of the client to the same store, so
 * they must be in place before the first call. A table test covers the editing of single keys in
 * ini text. The manager tests use a backend that only records calls, to check which state changes
 * lead to a start or a stop.
 */
#include "platform/ini_section.h"
#include "platform/linux/linux_system_proxy.h"
#include "platform/system_proxy.h"

#include "probe_process.h"
#include "support/run_task.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace kerravo;

namespace {

// The desktop's settings in a private store: a temporary home, and GLib's
// key-file backend inside it (unlike the memory backend it outlives one
// gsettings process, which the kill -9 case needs).
class DesktopProxyTest : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, but TearDown still runs.
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
            GTEST_SKIP() << "gsettings is not installed";
        ASSERT_TRUE(home.isValid());
        // Read before the variables are overwritten. An unset variable comes back as a null array,
        // so TearDown can unset it again instead of leaving it set but empty.
        saved = {{"HOME", qgetenv("HOME")},
                 {"XDG_CONFIG_HOME", qgetenv("XDG_CONFIG_HOME")},
                 {"GSETTINGS_BACKEND", qgetenv("GSETTINGS_BACKEND")},
                 {"XDG_CURRENT_DESKTOP", qgetenv("XDG_CURRENT_DESKTOP")}};
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
        qputenv("GSETTINGS_BACKEND", "keyfile");
        // Keeps the desktop the tests happen to run under from swaying the client.
        qunsetenv("XDG_CURRENT_DESKTOP");
        stateDir = home.filePath(QStringLiteral("state"));
    }
    void TearDown() override {
        // After a skip in SetUp the list is empty, and the environment stays as it was.
        for (const auto &[name, value] : saved)
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
    }

    // Returns the value as gsettings prints it, so strings keep their quotes: the mode reads
    // 'manual', quotes included. A run without a result gives an empty string, which differs from
    // an empty setting, printed as two quotes.
    QString get(const QString &schema, const QString &key) {
        const auto result = test::runTask(
            ProcessCommandRunner().run(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key}));
        return result ? QString::fromUtf8(result->output).trimmed() : QString();
    }
    // The value is GVariant text, hence the inner quotes in the callers. A failed assertion leaves
    // only this helper: the test is marked as failed but carries on.
    void set(const QString &schema, const QString &key, const QString &value) {
        const auto result = test::runTask(ProcessCommandRunner().run(
            QStringLiteral("gsettings"), {QStringLiteral("set"), schema, key, value}));
        ASSERT_TRUE(result && result->succeeded()) << qPrintable(schema + " " + key);
    }
    // The user's own settings before the client touches them.
    void setUserSettings() {
        set(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"), QStringLiteral("'auto'"));
        set(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host"),
            QStringLiteral("'proxy.corp'"));
        set(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port"), QStringLiteral("3128"));
        set(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("ignore-hosts"),
            QStringLiteral("['corp']"));
    }
    // Reads eight values in a fixed order, so two snapshots can be compared as lists. The mode and
    // ignore-hosts keys belong to the parent schema, host and port to its three children, and the
    // comparison of two booleans lets only matching pairs through. For the http schema, "host"
    // gives false == false and is read, while "mode" gives false == true and is passed over.
    QStringList snapshot() {
        QStringList values;
        for (const char *schema : {"org.gnome.system.proxy", "org.gnome.system.proxy.http",
                                   "org.gnome.system.proxy.https", "org.gnome.system.proxy.socks"})
            for (const char *key : {"mode", "ignore-hosts", "host", "port"})
                if ((QByteArray(schema) == "org.gnome.system.proxy") ==
                    (QByteArray(key) == "mode" || QByteArray(key) == "ignore-hosts"))
                    values << get(QString::fromLatin1(schema), QString::fromLatin1(key));
        return values;
    }
    // By default the KDE side is switched off, so the gsettings tests deal with one store. The KDE
    // test passes std::nullopt when the file already exists, and true when it does not.
    LinuxSystemProxy::Options options(std::optional<bool> kde = false) {
        LinuxSystemProxy::Options o;
        o.stateDir = stateDir;
        o.kdeConfigFile = home.filePath(QStringLiteral(".config/kioslaverc"));
        o.kdeDesktop = kde;
        return o;
    }

    // A new fixture object, and so a new home, is made for each test; the folder is deleted with
    // it, after TearDown has pointed HOME back.
    QTemporaryDir home;
    QString stateDir;
    // The names are string literals, so the stored pointers stay valid.
    std::vector<std::pair<const char *, QByteArray>> saved;
};

// The strings of a printed GVariant string list (['a', "it's"]).
QStringList parsePrintedList(const QString &printed) {
    QStringList items;
    QString current;
    // Null between strings, otherwise the quote that opened the current one. Only the same quote
    // closes it, so the apostrophe in "it's" is taken as text.
    QChar quote;
    for (qsizetype i = 0; i < printed.size(); ++i) {
        const QChar c = printed[i];
        if (quote.isNull()) {
            if (c == QLatin1Char('\'') || c == QLatin1Char('"'))
                quote = c;
            // Brackets, commas and spaces between strings are passed over, and so is a type
            // prefix: "@as []" gives an empty list.
            continue;
        }
        // A backslash makes the next character plain text, so an escaped quote does not end the
        // string and a doubled backslash gives one. The length check keeps the step forward inside
        // the text; a backslash at the very end counts as an ordinary character.
        if (c == QLatin1Char('\\') && i + 1 < printed.size()) {
            current += printed[++i];
        } else if (c == quote) {
            // Added even when empty, so '' counts as an item.
            items << current;
            current.clear();
            quote = QChar();
        } else {
            current += c;
        }
    }
    // A string whose closing quote is missing is not in the result.
    return items;
}

// A file that cannot be opened reads as empty, so tests that care whether it is there check with
// QFile::exists.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(DesktopProxyTest, StartPointsAtThePortAndStopPutsBackTheUsersSettings) {
    setUserSettings();
    const QStringList before = snapshot();
    LinuxSystemProxy proxy(options());
    // Each entry after the first holds something that GVariant text or a shell treats specially:
    // an apostrophe, a command substitution and a backslash.
    const QStringList bypass{QStringLiteral("localhost"), QStringLiteral("it's.lan"),
                             QStringLiteral("$(touch pwned)"), QStringLiteral("back\\slash")};
    ASSERT_EQ(test::runTask(proxy.startProxy(7890, bypass)), true);

    EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'manual'");
    for (const char *schema :
         {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https", "org.gnome.system.proxy.socks"}) {
        EXPECT_EQ(get(schema, "host"), "'127.0.0.1'") << schema;
        EXPECT_EQ(get(schema, "port"), "7890") << schema;
    }
    // The bypass list arrives exactly, whatever quotes it holds.
    EXPECT_EQ(parsePrintedList(get("org.gnome.system.proxy", "ignore-hosts")), bypass);

    // The environment file, read by a shell, sets exactly the values and runs nothing.
    QProcess shell;
    // If the shell ran the substitution in the bypass list, touch would create "pwned" in this
    // folder, where the check below looks for it.
    shell.setWorkingDirectory(home.path());
    // The argument after the script becomes $0, so the file path arrives as $1. The script sources
    // the file and prints both variables with a newline between them; the expected second line is
    // the bypass list joined by commas, with its special characters intact.
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                       QStringLiteral(". \"$1\"; printf '%s\\n%s' \"$all_proxy\" "
                                                      "\"$no_proxy\""),
                                       QStringLiteral("sh"), proxy.environmentFilePath()});
    ASSERT_TRUE(shell.waitForFinished(5000));
    EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()),
              "http://127.0.0.1:7890\n" + bypass.join(QLatin1Char(',')));
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("pwned"))));

    ASSERT_EQ(test::runTask(proxy.stopProxy()), true);
    // The whole snapshot must match, including the https and socks values, which the user never
    // set.
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(QFile::exists(proxy.environmentFilePath()));
    EXPECT_FALSE(QFile::exists(proxy.recordPath()));
}

TEST_F(DesktopProxyTest, PortChangeWhileOnStillPutsBackTheFirstValues) {
    setUserSettings();
    const QStringList before = snapshot();
    LinuxSystemProxy proxy(options());
    ASSERT_EQ(test::runTask(proxy.startProxy(7890, {})), true);
    // A second start without a stop between. At this point the desktop holds the client's own
    // values, and recording them as the user's would make the stop below put back port 7890
    // instead of 3128.
    ASSERT_EQ(test::runTask(proxy.startProxy(7899, {})), true);
    EXPECT_EQ(get("org.gnome.system.proxy.http", "port"), "7899");
    // This is how an empty string list prints: with nothing inside to show the type, GVariant adds
    // the "@as" prefix.
    EXPECT_EQ(get("org.gnome.system.proxy", "ignore-hosts"), "@as []");
    ASSERT_EQ(test::runTask(proxy.stopProxy()), true);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(DesktopProxyTest, StopLeavesSettingsAloneThatAreNotOurs) {
    setUserSettings();
    LinuxSystemProxy proxy(options());
    // Never started: the user's proxy stays.
    const QStringList before = snapshot();
    ASSERT_EQ(test::runTask(proxy.stopProxy()), true);
    EXPECT_EQ(snapshot(), before);

    // Started, then the user picked another proxy by hand: that one stays.
    ASSERT_EQ(test::runTask(proxy.startProxy(7890, {})), true);
    set(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host"),
        QStringLiteral("'other.proxy'"));
    // Only the http host differs from what the client wrote; mode is still 'manual' and the ports
    // are still 7890. The stop must leave all of these as they are, not only the changed host, and
    // still remove its record.
    const QStringList changed = snapshot();
    ASSERT_EQ(test::runTask(proxy.stopProxy()), true);
    EXPECT_EQ(snapshot(), changed);
    EXPECT_FALSE(QFile::exists(proxy.recordPath()));
}

TEST_F(DesktopProxyTest, KdeFileGetsTheProxyAndBackByteForByte) {
    const QString kioslaverc = home.filePath(QStringLiteral(".config/kioslaverc"));
    // Opening a file for writing does not create the folders above it.
    QDir().mkpath(home.filePath(QStringLiteral(".config")));
    // The section holds an empty httpProxy and no socksProxy at all. To get the same bytes back,
    // the stop has to tell an empty key from an absent one, and leave the sections around it
    // untouched.
    const QByteArray original =
        "[Cache]\nMaxCacheSize=5120\n\n[Proxy Settings]\nProxyType=0\nhttpProxy=\n\n[Other]\nx=1\n";
    {
        // The inner scope closes the file, so the bytes are written out before the client reads
        // them.
        QFile file(kioslaverc);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(original);
    }
    LinuxSystemProxy proxy(options(std::nullopt));
    ASSERT_EQ(test::runTask(proxy.startProxy(7890, {QStringLiteral("localhost"), QStringLiteral("*.lan")})),
              true);
    const QByteArray on = readAll(kioslaverc);
    EXPECT_EQ(inisection::value(on, "Proxy Settings", "ProxyType"), "1");
    // The KDE file puts a space, not a colon, between host and port.
    EXPECT_EQ(inisection::value(on, "Proxy Settings", "httpProxy"), "http://127.0.0.1 7890");
    EXPECT_EQ(inisection::value(on, "Proxy Settings", "socksProxy"), "socks://127.0.0.1 7890");
    EXPECT_EQ(inisection::value(on, "Proxy Settings", "NoProxyFor"), "localhost,*.lan");
    EXPECT_EQ(inisection::value(on, "Other", "x"), "1");
    ASSERT_EQ(test::runTask(proxy.stopProxy()), true);
    EXPECT_EQ(readAll(kioslaverc), original);

    // A KDE desktop without the file yet: created, and gone again after.
    QFile::remove(kioslaverc);
    // With the file gone there is nothing on disk that points to KDE, so the option says it
    // outright.
    LinuxSystemProxy kde(options(true));
    ASSERT_EQ(test::runTask(kde.startProxy(7890, {})), true);
    EXPECT_EQ(inisection::value(readAll(kioslaverc), "Proxy Settings", "ProxyType"), "1");
    ASSERT_EQ(test::runTask(kde.stopProxy()), true);
    EXPECT_FALSE(QFile::exists(kioslaverc));
}

TEST_F(DesktopProxyTest, SettingLeftByAKilledRunIsClearedAtTheNextStart) {
    setUserSettings();
    const QStringList before = snapshot();
    test::ProbeProcess probe;
    // The probe uses the same state directory as options(), so the object created below finds the
    // record it leaves behind.
    ASSERT_TRUE(probe.start({QStringLiteral("proxy-on"), stateDir, QStringLiteral("7890")}));
    ASSERT_EQ(probe.waitForLine(QStringLiteral("on")), QStringLiteral("on"));
    ::kill(static_cast<pid_t>(probe.process.processId()), SIGKILL);
    // SIGKILL cannot be caught, so the probe has no chance to put anything back. Waiting for its
    // end makes sure it writes nothing more.
    ASSERT_TRUE(probe.waitForEnd());
    EXPECT_EQ(get("org.gnome.system.proxy.http", "port"), "7890"); // pointing at a dead port

    LinuxSystemProxy next(options());
    // This object never started a proxy; what it puts back can only come from what the killed run
    // left on disk.
    ASSERT_EQ(test::runTask(next.clearStale()), true);
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(QFile::exists(next.recordPath()));
    EXPECT_FALSE(QFile::exists(next.environmentFilePath()));
    // Nothing left to clear the time after.
    ASSERT_EQ(test::runTask(next.clearStale()), true);
    EXPECT_EQ(snapshot(), before);
}

// A record the client did not leave (written by another program into the
// home folder) never decides what the desktop gets back.
TEST_F(DesktopProxyTest, ARecordNotLeftByTheClientIsNotPutBack) {
    // If this were believed, a stop would put back manual mode with port 8080 in place of the
    // user's 'auto' and 3128. Its keys are a schema and a key name with a space between them.
    const QByteArray hostile = R"({"port": 7890, "gnome": {
        "org.gnome.system.proxy mode": "'manual'",
        "org.gnome.system.proxy.http host": "'attacker.example'",
        "org.gnome.system.proxy.http port": "8080"}})";
    struct Case {
        const char *name;
        QByteArray text;
        QFileDevice::Permissions permissions;
        bool viaLink;
    };
    const auto privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // The first and third entries differ from a record of the client in how the file is stored.
    // The second is stored privately, but the desktop still shows the user's values and not a
    // proxy on port 7890. The fourth names a schema outside the four that snapshot() reads.
    const std::vector<Case> cases{
        {"readable by others", hostile, privateFile | QFileDevice::ReadGroup | QFileDevice::ReadOther, false},
        {"private but the desktop is not ours", hostile, privateFile, false},
        {"a link", hostile, privateFile, true},
        {"unknown keys", R"({"port": 7890, "gnome": {"org.gnome.system.proxy.ftp host": "'x'"}})",
         privateFile, false},
    };
    // Each round puts a record in place before the start, then expects the stop to return the
    // values the desktop had just before that start.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setUserSettings();
        const QStringList before = snapshot();
        LinuxSystemProxy proxy(options());
        QDir().mkpath(stateDir);
        // For the link case the text lies in another file, and the record path only points to it.
        const QString target =
            c.viaLink ? home.filePath(QStringLiteral("elsewhere.json")) : proxy.recordPath();
        {
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.text);
        }
        // Set explicitly, as the mode of a newly created file depends on the umask.
        QFile::setPermissions(target, c.permissions);
        if (c.viaLink)
            ASSERT_TRUE(QFile::link(target, proxy.recordPath()));

        ASSERT_EQ(test::runTask(proxy.startProxy(7890, {})), true);
        EXPECT_EQ(get("org.gnome.system.proxy.http", "host"), "'127.0.0.1'");
        ASSERT_EQ(test::runTask(proxy.stopProxy()), true);
        EXPECT_EQ(snapshot(), before);
        EXPECT_FALSE(QFile::exists(proxy.recordPath()));
        // In the link case the file beside the state folder would otherwise stay for later rounds.
        // In the others the path is already gone, and the call does nothing.
        QFile::remove(target);
    }
}

TEST(InlineSection, EditsOneKeyAndKeepsTheRest) {
    struct Case {
        QByteArray text;
        std::optional<QString> value;
        QByteArray expected;
    };
    // A missing section is added at the end after a blank line, and a missing final newline is
    // supplied first. A new key goes below the last key of its section, before the blank line. The
    // k=7 in [B] shows that only the named section is edited, and std::nullopt removes a key, or
    // changes nothing when the section is absent.
    const Case cases[] = {
        {"", "1", "[P]\nk=1\n"},
        {"[A]\na=1", "1", "[A]\na=1\n\n[P]\nk=1\n"},
        {"[P]\nk=0\n[B]\nk=7\n", "1", "[P]\nk=1\n[B]\nk=7\n"},
        {"[P]\nother=2\n\n[B]\n", "1", "[P]\nother=2\nk=1\n\n[B]\n"},
        {"[P]\nk=0\nj=1\n", std::nullopt, "[P]\nj=1\n"},
        {"[B]\nk=0\n", std::nullopt, "[B]\nk=0\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(inisection::withValue(c.text, "P", "k", c.value), c.expected) << c.text.constData();
}

// A backend that records calls and can hold one open.
class RecordingProxy : public SystemProxy {
public:
    // The call is recorded before the wait, so a start that is held open already shows in the
    // list. An empty bypass list leaves a space at the end, as in "start 7890 ".
    QCoro::Task<bool> startProxy(int port, QStringList bypass) override {
        calls << QStringLiteral("start %1 %2").arg(port).arg(bypass.join(QLatin1Char(',')));
        if (gate)
            co_await gate->wait(Clock::instance());
        co_return true;
    }
    QCoro::Task<bool> stopProxy() override {
        calls << QStringLiteral("stop");
        co_return true;
    }
    QCoro::Task<bool> clearStale() override { co_return true; }
    QStringList calls;
    // While null, a start completes at once; otherwise each start waits until the test finishes
    // the completion.
    std::shared_ptr<Completion<bool>> gate;
};

TEST(SystemProxyManager, AppliesOnlyChangedStates) {
    RecordingProxy backend;
    SystemProxyManager manager(backend);
    // The two flags are isStart and systemProxy. A start is expected only when both are true.
    const ProxyState stopped{false, true, {QStringLiteral("localhost")}, 7890};
    ProxyState running = stopped;
    running.isStart = true;
    ProxyState off = running;
    off.systemProxy = false;
    ProxyState moved = running;
    moved.port = 7891;

    // Gives a "stop" although nothing was started. The seven notifications lead to six calls: the
    // repeated state adds none, and the new port gives a second start without a stop before it.
    manager.onProxyState(stopped); // first notification, core stopped
    manager.onProxyState(running);
    manager.onProxyState(running); // the same state again
    manager.onProxyState(moved);
    manager.onProxyState(off);
    manager.onProxyState(running);
    manager.onProxyState(stopped);
    EXPECT_EQ(backend.calls, (QStringList{"stop", "start 7890 localhost", "start 7891 localhost", "stop",
                                          "start 7890 localhost", "stop"}));
}

TEST(SystemProxyManager, RunsOneCallAtATimeAndTheLatestRequestWins) {
    RecordingProxy backend;
    backend.gate = std::make_shared<Completion<bool>>();
    SystemProxyManager manager(backend);
    ProxyState running{true, true, {}, 7890};
    manager.onProxyState(running);
    ProxyState other = running;
    other.port = 7000;
    // The first start is still held by the gate, so this request has to wait. The stop that
    // follows replaces it, and port 7000 never reaches the backend.
    manager.onProxyState(other);
    bool stopped = false;
    // Passed as parameters and not captured: the lambda object is gone after this statement, while
    // the coroutine is still suspended and keeps its parameters. Both references point to locals
    // of the test, which outlive the wait.
    [](SystemProxyManager &m, bool &flag) -> QCoro::Task<> {
        co_await m.stop();
        flag = true;
    }(manager, stopped);
    EXPECT_EQ(backend.calls, QStringList{"start 7890 "});
    // stop() must not complete while the earlier start is still open.
    EXPECT_FALSE(stopped);
    backend.gate->finish(true);
    EXPECT_TRUE(test::waitUntil([&] { return stopped; }));
    EXPECT_EQ(backend.calls, (QStringList{"start 7890 ", "stop"}));
}

} // namespace
