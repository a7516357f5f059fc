// The client installed as a desktop application: `cmake --install` into a
// throw-away prefix lays out the programs and the desktop files, the entries
// pass the desktop's own validators, and the installed client runs from
// another working folder, headless (a request through its mixed port) and
// with its window.

#include "support/headless_fixture.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>

using namespace kerravo;

namespace {

// Runs a program to its end; its exit code, and what it printed in `output`.
int runProgram(const QString &program, const QStringList &arguments, QString *output,
               const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    // Standard error is merged into the same stream, so `output` also holds the diagnostics that
    // the tests print on failure.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    // A program that cannot start yields -1 and leaves `output` as the caller had it, so a message
    // that prints it may be empty or show an earlier run.
    if (!p.waitForStarted(10000))
        return -1;
    // The program gets 120 seconds. One still running after that is killed, which counts as a
    // crash exit and so ends in -1 below.
    test::waitUntil([&] { return p.state() == QProcess::NotRunning; }, 120000);
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
    }
    *output = QString::fromUtf8(p.readAll());
    // A crash has no meaningful exit code. Mapping it to -1 keeps it apart from success, because
    // the callers compare with 0.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The programs the children of process `parent` run.
QStringList childPrograms(qint64 parent) {
    // Walks /proc once and looks one level deep: a grandchild of `parent` is not listed. A process
    // that starts or ends during the walk may be missed.
    QStringList programs;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        // Entries that are not processes have no readable stat of this form, and a process may end
        // between the listing and this open. Both are skipped.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...: the name may hold spaces, so read after its ')'.
        const QByteArray line = stat.readAll();
        // For "42 (a b) S 17 ..." the text two places after the last ')' is "S 17 ...", so
        // fields[0] is the state "S" and fields[1] the parent 17. The last ')' is the one to take,
        // because the name itself may contain one.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == parent)
            programs << QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    }
    return programs;
}

// Gives each test its own complete install below a temporary folder that goes away with the
// fixture. `program()` overrides the base's, so whoever asks the fixture for its program gets the
// installed binary. The tests build their expected paths from `prefix()`.
class InstalledApp : public test::HeadlessFixture {
protected:
    void SetUp() override {
        // The base is prepared first. A failed ASSERT in this method ends the setup, and gtest
        // then skips the test body, so no test runs against a half-made install.
        HeadlessFixture::SetUp();
        ASSERT_TRUE(root.isValid());
        QString out;
        // `cmake --install` wants the build tree's top folder, which is the parent of the folder
        // holding the built programs: "/b/bin/.." is folded to "/b".
        const QString buildDir = QDir::cleanPath(test::binDir() + QStringLiteral("/.."));
        ASSERT_EQ(runProgram(QStringLiteral(KERRAVO_CMAKE_COMMAND),
                             {QStringLiteral("--install"), buildDir, QStringLiteral("--prefix"), prefix()},
                             &out),
                  0)
            << out.toStdString();
        // The working folder is a sibling of the prefix, so a client that looked for its files
        // relative to where it was started would not find them.
        workingDir = root.filePath(QStringLiteral("elsewhere"));
        QDir().mkpath(workingDir);
    }
    QString prefix() const { return root.filePath(QStringLiteral("prefix")); }
    QString program() const override { return prefix() + QStringLiteral("/bin/kerravo"); }

    QTemporaryDir root;
};

// Checks the layout first and the validators after it. A machine without the validators still gets
// the layout checks, since GTEST_SKIP leaves the test only at that point.
TEST_F(InstalledApp, LaysOutTheProgramsAndDesktopFilesThatTheValidatorsAccept) {
    for (const char *path :
         {"bin/kerravo", "libexec/kerravo/KerravoCore", "libexec/kerravo/KerravoHelperService"})
        EXPECT_TRUE(QFileInfo(prefix() + QLatin1Char('/') + QLatin1String(path)).isExecutable()) << path;
    const QString entry = prefix() + QStringLiteral("/share/applications/kerravo.desktop");
    const QString metainfo = prefix() + QStringLiteral("/share/metainfo/app.kerravo.Kerravo.metainfo.xml");
    EXPECT_TRUE(QFile::exists(prefix() + QStringLiteral("/share/icons/hicolor/scalable/apps/kerravo.svg")));
    // The geo data files, with their licence beside them.
    for (const char *name : {"GEOIP.metadb", "ASN.mmdb", "GEOIP.dat", "LICENSE"})
        EXPECT_GT(
            QFileInfo(prefix() + QStringLiteral("/share/kerravo/assets/data/") + QLatin1String(name)).size(),
            0)
            << name;
    // These two are asserted rather than expected, because the validators below are given the
    // files as arguments.
    ASSERT_TRUE(QFile::exists(entry));
    ASSERT_TRUE(QFile::exists(metainfo));

    QString out;
    if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed";
    EXPECT_EQ(runProgram(QStringLiteral("desktop-file-validate"), {entry}, &out), 0) << out.toStdString();
    // The validator can print warnings and still exit with 0, so silence is required as well.
    EXPECT_TRUE(out.trimmed().isEmpty()) << out.toStdString();
    if (QStandardPaths::findExecutable(QStringLiteral("appstreamcli")).isEmpty())
        GTEST_SKIP() << "appstreamcli is not installed";
    // `--no-net` keeps appstreamcli from checking the URLs in the metadata online, so the result
    // does not depend on a connection.
    EXPECT_EQ(runProgram(QStringLiteral("appstreamcli"),
                         {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo}, &out),
              0)
        << out.toStdString();
}

// Collects the ELF files of the build's program folder and of the whole prefix, reads each one's
// dynamic section with readelf, and requires each search path entry to start at a fixed place. A
// program without RPATH or RUNPATH yields no match and passes.
TEST_F(InstalledApp, NoProgramBuiltOrInstalledSearchesLibrariesInAFolderOthersMayFill) {
    // The loader reads a program's search path before the program runs: an
    // empty entry is the working folder, a relative one lies below it.
    const QString readelf = QStandardPaths::findExecutable(QStringLiteral("readelf"));
    if (readelf.isEmpty())
        GTEST_SKIP() << "readelf is not installed";
    QStringList programs;
    // Files are chosen by their first four bytes, not by name or permission, so shared libraries
    // are examined too, while scripts and data files drop out.
    const auto addPrograms = [&](const QString &dir, QDirIterator::IteratorFlags flags) {
        QDirIterator it(dir, QDir::Files, flags);
        while (it.hasNext()) {
            QFile file(it.next());
            // The literal is split because 'E' is a hex digit: written in one piece, "\x7fE" would
            // be read as a single, longer escape.
            if (file.open(QIODevice::ReadOnly) && file.read(4) == "\x7f"
                                                                  "ELF")
                programs << QFileInfo(file.fileName()).absoluteFilePath();
        }
    };
    addPrograms(test::binDir(), QDirIterator::NoIteratorFlags); // bin/planted holds the tests' bad ones
    addPrograms(prefix(), QDirIterator::Subdirectories);
    // Without this check, an empty or wrong folder would leave the loop below with nothing to
    // examine and the test would pass.
    for (const QString &expected :
         {test::binDir() + "/KerravoHelperService", prefix() + "/bin/kerravo",
          prefix() + "/libexec/kerravo/KerravoHelperService", prefix() + "/libexec/kerravo/KerravoCore"})
        EXPECT_TRUE(programs.contains(QFileInfo(expected).absoluteFilePath())) << expected.toStdString();
    // Matches readelf lines such as "(RUNPATH) Library runpath: [/a:$ORIGIN/../lib]" and captures
    // what stands between the brackets.
    static const QRegularExpression searchPath(QStringLiteral("\\((?:RPATH|RUNPATH)\\).*\\[(.*)\\]"));
    // Accepts an absolute folder, or $ORIGIN in either spelling as a whole path component. "lib",
    // an empty entry and "$ORIGINAL/lib" do not match.
    static const QRegularExpression fixedFolder(QStringLiteral("^(/|\\$ORIGIN(/|$)|\\$\\{ORIGIN\\}(/|$))"));
    for (const QString &program : programs) {
        QString out;
        ASSERT_EQ(runProgram(readelf, {QStringLiteral("-d"), program}, &out), 0) << out.toStdString();
        auto it = searchPath.globalMatch(out);
        while (it.hasNext()) {
            const QString value = it.next().captured(1);
            // `split` keeps empty parts, which matters here: "/a::/b" gives "/a", "" and "/b", and
            // the middle one fails the match.
            for (const QString &folder : value.split(QLatin1Char(':')))
                EXPECT_TRUE(fixedFolder.match(folder).hasMatch())
                    << program.toStdString() << " searches \"" << folder.toStdString() << "\" (its path: \""
                    << value.toStdString() << "\")";
        }
    }
}

TEST_F(InstalledApp, TheHeadlessClientCarriesARequestThroughItsMixedPort) {
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
        GTEST_SKIP() << "curl is not installed";
    // A local origin: a one-answer HTTP server of this test.
    QTcpServer origin;
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The curl call
    // reads the chosen one back through `serverPort()`.
    ASSERT_TRUE(origin.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&origin, &QTcpServer::newConnection, [&origin] {
        // One signal may stand for several waiting connections, so the queue is drained until it
        // returns null.
        while (QTcpSocket *s = origin.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                if (!s->readAll().contains("\r\n\r\n"))
                    return;
                // The body "installed" is 9 bytes long, as Content-Length says.
                // `disconnectFromHost` sends what is still buffered before it closes.
                s->write("HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\ninstalled");
                s->disconnectFromHost();
            });
        }
    });

    ASSERT_TRUE(startListening()) << output.constData() << first.readAllStandardError().constData();
    QProcess curl;
    // curl gives up after 20 seconds, before the 30 second wait below ends, so a stalled request
    // shows up as curl's own error text.
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("20"),
                QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(port),
                QStringLiteral("http://127.0.0.1:%1/").arg(origin.serverPort())});
    ASSERT_TRUE(curl.waitForStarted(5000));
    // The origin answers from this thread's event loop, so the wait has to keep that loop running.
    // A blocking `waitForFinished` here would leave the request unanswered until curl timed out.
    ASSERT_TRUE(test::waitUntil([&] { return curl.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(curl.readAllStandardOutput(), QByteArray("installed"))
        << curl.readAllStandardError().constData();
    // The home took the installed geo data files.
    for (const char *name : {"GEOIP.metadb", "ASN.mmdb", "GEOIP.dat"})
        EXPECT_EQ(
            QFileInfo(QDir(appHome()).filePath(QLatin1String(name))).size(),
            QFileInfo(prefix() + QStringLiteral("/share/kerravo/assets/data/") + QLatin1String(name)).size())
            << name;
    // The core that carried it is the installed one, found beside PREFIX/bin.
    EXPECT_TRUE(
        childPrograms(first.processId()).contains(prefix() + QStringLiteral("/libexec/kerravo/KerravoCore")))
        << childPrograms(first.processId()).join(QLatin1Char(' ')).toStdString();
}

// Runs the client with its window under a virtual X server if there is one, otherwise on Qt's
// offscreen platform. The test needs the client to end by itself, since `runProgram` kills it
// after 120 seconds and reports -1.
TEST_F(InstalledApp, TheWindowStartsFromTheInstalledPrefix) {
    QProcessEnvironment env = environment();
    // A panel address nobody answers on this machine: nothing leaves it.
    env.insert(QStringLiteral("KERRAVO_PANEL_URL"), QStringLiteral("https://127.0.0.1:1"));
    env.insert(QStringLiteral("KERRAVO_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
    QString out;
    int code = 0;
    if (!QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // `-a` makes xvfb-run look for a free display number, so that several runs can share a
        // machine.
        code = runProgram(QStringLiteral("xvfb-run"), {QStringLiteral("-a"), program()}, &out, env);
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        code = runProgram(program(), {}, &out, env);
    }
    EXPECT_EQ(code, 0) << out.toStdString();
    // Qt names the source of a QML warning by its URL, so a "qrc:/" in the merged output points to
    // a problem in a bundled file even if the exit code is 0.
    EXPECT_FALSE(out.contains(QStringLiteral("qrc:/"))) << out.toStdString();
}

} // namespace
