/*
 * Drives the Linux desktop registration against a temporary home and reads back what lands on
 * disk. The scheme tests register the app's schemes and look into mimeapps.list; the first also
 * has the real gio tool launch a script that records its arguments, so GLib's own reading of the
 * entry is tested too. The login test switches an autostart entry on and off through
 * AutoLaunchService. The last two tests touch no files.
 */
#include "platform/ini_section.h"
#include "platform/linux/xdg_desktop.h"
#include "platform/url_schemes.h"

#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;

namespace {

// A file that is missing or cannot be opened reads as empty, which lets a test poll for a file
// another process has yet to write.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A program in a folder whose name holds the characters the Exec key treats
// specially (a literal % is left out: GLib looks for the program before it
// reads "%%" as one); it writes its arguments, one per line, into `out`.
QString writeArgumentRecorder(const QString &base, const QString &out) {
    const QString dir = base + QStringLiteral("/odd \"dir\" $HOME `x` \\ 'q'");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/record args");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // printf reuses its format for each argument, so two arguments give two lines. The output path
    // stands in single quotes and therefore must hold none itself.
    file.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out.toUtf8() + "'\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

class DesktopEntriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        // These are paths only; a test that needs one of the folders before the registrar runs has
        // to create it.
        folders = {home.filePath(QStringLiteral("data")), home.filePath(QStringLiteral("config"))};
    }
    // Runs gio with this home's XDG folders.
    QString gio(const QStringList &arguments) {
        QProcess process;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), folders.dataHome);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), folders.configHome);
        // Pointing the system-wide lists at a folder that does not exist keeps entries installed
        // on the machine out of gio's answers.
        env.insert(QStringLiteral("XDG_DATA_DIRS"), home.filePath(QStringLiteral("none")));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), home.filePath(QStringLiteral("none")));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("gio"), arguments);
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    }
    QTemporaryDir home;
    XdgFolders folders;
};

TEST_F(DesktopEntriesTest, SchemesOpenTheClientWithTheLinkAsOneArgument) {
    if (QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty())
        GTEST_SKIP() << "gio is not installed";
    const QString out = home.filePath(QStringLiteral("args.txt"));
    const QString program = writeArgumentRecorder(home.path(), out);
    // Other defaults the user had stay.
    QDir().mkpath(folders.configHome);
    QFile list(folders.configHome + QStringLiteral("/mimeapps.list"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("[Default Applications]\ntext/html=browser.desktop\n");
    list.close();

    XdgProtocolRegistrar registrar(program, folders);
    ASSERT_TRUE(registrar.registerSchemes(appSchemes()));
    const QByteArray mimeApps = readAll(registrar.mimeAppsPath());
    EXPECT_EQ(inisection::value(mimeApps, "Default Applications", "text/html"), "browser.desktop");
    for (const auto &scheme : appSchemes()) {
        EXPECT_EQ(inisection::value(mimeApps, "Default Applications", "x-scheme-handler/" + scheme),
                  "kerravo.desktop");
        EXPECT_TRUE(gio({QStringLiteral("mime"), "x-scheme-handler/" + scheme}).contains("kerravo.desktop"))
            << qPrintable(scheme);
    }

    // A handler that decoded %3A, or let a shell split the link, would record something else.
    const QString link =
        QStringLiteral("clash://install-config?url=https%3A%2F%2Fsub.example%2Fs%3Ftoken%3Da");
    gio({QStringLiteral("launch"), registrar.desktopFilePath(), link});
    // The shell creates the file before printf fills it, and gio may return earlier still, so the
    // wait is for the final newline rather than for the file.
    ASSERT_TRUE(test::waitUntil([&] { return readAll(out).endsWith('\n'); }));
    // A second argument would add a line, so equality also proves that there was exactly one.
    EXPECT_EQ(QString::fromUtf8(readAll(out)), link + QLatin1Char('\n'));
}

TEST_F(DesktopEntriesTest, AnInstalledClientLeavesTheSchemesToItsInstalledEntry) {
    // PREFIX/bin/kerravo beside PREFIX/share/applications/kerravo.desktop, as
    // the installation lays them out, and an entry of the user's own from an
    // earlier run out of a build folder.
    const QString prefix = home.filePath(QStringLiteral("prefix"));
    QDir().mkpath(prefix + QStringLiteral("/bin"));
    QDir().mkpath(prefix + QStringLiteral("/share/applications"));
    const QString program = prefix + QStringLiteral("/bin/kerravo");
    QFile(program).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::copy(kerravo::test::sourceDir() + QStringLiteral("/assets/desktop/kerravo.desktop"),
                            prefix + QStringLiteral("/share/applications/kerravo.desktop")));
    XdgProtocolRegistrar earlier(home.filePath(QStringLiteral("build/bin/kerravo")), folders);
    ASSERT_TRUE(earlier.registerSchemes(appSchemes()));
    ASSERT_TRUE(QFile::exists(earlier.desktopFilePath()));

    XdgProtocolRegistrar registrar(program, folders);
    ASSERT_TRUE(registrar.registerSchemes(appSchemes()));
    // An entry in the user's data folder takes precedence over an installed one of the same name,
    // so one left from the build folder would keep opening the old program.
    EXPECT_FALSE(QFile::exists(registrar.desktopFilePath()));
    const QByteArray mimeApps = readAll(registrar.mimeAppsPath());
    const QByteArray installed = readAll(registrar.installedEntryPath());
    for (const auto &scheme : appSchemes()) {
        EXPECT_EQ(inisection::value(mimeApps, "Default Applications", "x-scheme-handler/" + scheme),
                  "kerravo.desktop");
        // The closing semicolon stops clashmeta from passing for clash. A scheme added to
        // appSchemes() but not to the shipped desktop file fails here.
        EXPECT_TRUE(installed.contains(("x-scheme-handler/" + scheme + ";").toUtf8())) << qPrintable(scheme);
    }
}

TEST_F(DesktopEntriesTest, StartAtLoginEntryFollowsTheSetting) {
    const QString out = home.filePath(QStringLiteral("args.txt"));
    const QString program = writeArgumentRecorder(home.path(), out);
    XdgAutoLaunch facility(program, folders);
    EXPECT_FALSE(facility.isEnable());
    AutoLaunchService service(facility);
    service.updateStatus(true);
    EXPECT_TRUE(facility.isEnable());
    if (!QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty()) {
        gio({QStringLiteral("launch"), facility.entryPath()});
        EXPECT_TRUE(test::waitUntil([&] { return QFile::exists(out); }));
    }
    // An entry the user hid counts as off, and switching on writes it anew.
    QFile entry(facility.entryPath());
    ASSERT_TRUE(entry.open(QIODevice::Append));
    entry.write("Hidden=true\n");
    entry.close();
    EXPECT_FALSE(facility.isEnable());
    // The service sees the entry as off, so it enables again; the rewrite has to drop the Hidden
    // line, or the next check would still say off.
    service.updateStatus(true);
    EXPECT_TRUE(facility.isEnable());
    service.updateStatus(false);
    EXPECT_FALSE(QFile::exists(facility.entryPath()));
}

// Keeps the setting in memory and counts each call to enable or disable, even one that leaves the
// value as it was, so a needless call by the service shows in the count.
class CountingAutoLaunch : public AutoLaunch {
public:
    bool isEnable() const override { return on; }
    bool enable() override {
        ++changes;
        return on = true;
    }
    bool disable() override {
        ++changes;
        on = false;
        return true;
    }
    bool on = false;
    int changes = 0;
};

TEST(AutoLaunchService, OnlyASettingThatDiffersFromTheEntryChangesIt) {
    CountingAutoLaunch facility;
    AutoLaunchService service(facility);
    service.updateStatus(false);
    EXPECT_EQ(facility.changes, 0);
    service.updateStatus(true);
    service.updateStatus(true);
    EXPECT_EQ(facility.changes, 1);
}

TEST(AppLinks, OnlyTheClientsSchemesAreLinks) {
    EXPECT_EQ(appLinksFrom({QStringLiteral("--silent"), QStringLiteral("clash://install-config?url=x"),
                            QStringLiteral("https://example.com"), QStringLiteral("PELVANE://a"),
                            QStringLiteral("clashmeta://install-config")}),
              (QStringList{"clash://install-config?url=x", "PELVANE://a", "clashmeta://install-config"}));
}

} // namespace
